// The session's side of a touch keyboard: moving the composition onto a new keyboard geometry, the
// hit areas and the key under a touch given what is pending, English hit areas, and the calibration
// offsets of the key centres.
#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/TouchLayout.h"

namespace pinloom {

namespace {

// Both currentDynamicHitboxMap and resolveTapKey build their context here, so the hit areas and
// the key found for a touch rest on the same state and pending tap. With no pending initial tap,
// pending stays nullopt.
TouchHitContext hitContext(const InputSession& session) {
    std::optional<uint8_t> pending;
    if (session.pendingInitialTap()) pending = session.pendingInitialTap()->exactKey;
    return TouchHitContext{session.state(), session.isComposingLiteral(), pending};
}

// A learned code counts as English only when its reading starts with "@en:"; learned codes with
// other readings do not.
bool isEnglishBarWord(const CandidateItem& item) {
    return item.track.is<CandidateTrack::English>() ||
           (item.track.is<CandidateTrack::LearnedCode>() && item.pinyin.starts_with("@en:"));
}

}  // namespace

void InputSession::updateLayout(const KeyboardLayoutModel& layout) {
    if (layout == layout_) return;
    const KeyboardLayoutModel& from = layout_;
    // The reference from still points at layout_, so every tap has to be moved before layout_ is
    // assigned below. Assigned earlier, the old and the new geometry would be the same object's
    // value and nothing could be mapped between them.
    for (auto& token : composition_.syllables) token = remapToken(token, from, layout);
    auto moveTap = [&](KeyTapEvent& tap) { tap = remapTap(tap, from, layout); };
    auto moveOptional = [&](std::optional<KeyTapEvent>& tap) {
        if (tap) moveTap(*tap);
    };
    moveOptional(composition_.pendingInitialTap);
    moveOptional(composition_.secondAuxiliaryTap);
    for (auto& tap : composition_.trailingExtraTaps) moveTap(tap);
    // Held segments move too, because undoSelectedSegment puts their taps back among the current
    // ones, and the two must then share one geometry.
    for (auto& segment : selectedSegments_) {
        for (auto& tap : segment.taps) moveTap(tap);
        for (auto& tap : segment.trailingAuxiliary) moveTap(tap);
    }
    layout_ = layout;
    rebuildDecoders();
}

std::map<uint8_t, double> InputSession::currentDynamicHitboxMap() const {
    return touchHitboxMap(*spatialCorrector_, hitContext(*this));
}

std::optional<uint8_t> InputSession::resolveTapKey(KeyPoint point) const {
    return resolveTouchKey(*spatialCorrector_, hitContext(*this), point);
}

std::vector<std::string> InputSession::currentEnglishPersonalWords() const {
    return englishPersonalWords(currentSnapshot_, englishInput_);
}

std::map<uint8_t, double> InputSession::englishDynamicHitboxMap() const {
    return spatialCorrector_->englishDynamicHitboxMap(englishInput_, currentEnglishPersonalWords());
}

std::optional<uint8_t> InputSession::resolveEnglishTapKey(KeyPoint point) const {
    return spatialCorrector_->resolveEnglishKey(point, englishInput_, currentEnglishPersonalWords());
}

bool InputSession::isKnownEnglishWord(std::string_view word) const {
    const std::string key = EnglishLexicon::normalized(word);
    // A word that normalizes to nothing is unknown; without this check it could equal a bar item
    // whose text also normalizes to nothing.
    if (key.empty()) return false;
    if (!EnglishLexicon::matches(EnglishLexicon::normalized(key), true).empty()) return true;
    // A word the lexicon lacks is still known while the bar shows it as an English item, so the
    // answer can change with the snapshot.
    for (const auto& item : currentSnapshot_.allCandidates) {
        if (isEnglishBarWord(item) && EnglishLexicon::normalized(item.text) == key) return true;
    }
    return false;
}

}  // namespace pinloom
