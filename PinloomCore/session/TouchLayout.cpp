/*
 * Carries stored taps over to another keyboard geometry and turns the pending part of a
 * composition into hit areas, a touched key and a short word list. remapToken sends both taps
 * through remapTap, which hands the tap back unchanged wherever no point can be computed.
 * touchHitboxMap and resolveTouchKey branch on the same TouchHitContext but not alike: after
 * literal text the map still comes from the corrector, while the key is the layout's nearest.
 */
#include "PinloomCore/session/TouchLayout.h"

#include <cmath>

#include "PinloomCore/scheme/PinloomSchema.h"

namespace pinloom {

namespace {

constexpr size_t kEnglishWordSourceCount = 6;

// The point on the new key at the same relative place; absent when it cannot be computed.
std::optional<KeyPoint> movedPoint(KeyPoint point, const KeyGeometry& from, const KeyGeometry& to) {
    // The negated comparison also refuses a NaN size, which `<= 0` would let through to the
    // divisions below.
    if (!(from.width > 0) || !(from.height > 0)) return std::nullopt;
    // For example, a tap at x 110 on a key centred at 100 and 40 wide moves to 150 + 10 * 60 / 40
    // = 165 on a key centred at 150 and 60 wide.
    const KeyPoint moved{to.center.x + (point.x - from.center.x) * to.width / from.width,
                         to.center.y + (point.y - from.center.y) * to.height / from.height};
    // A key of minute size blows a small offset up beyond what a double holds.
    if (!std::isfinite(moved.x) || !std::isfinite(moved.y)) return std::nullopt;
    return moved;
}

}  // namespace

KeyTapEvent remapTap(const KeyTapEvent& tap, const KeyboardLayoutModel& from, const KeyboardLayoutModel& to) {
    if (!PinloomSchema::isLowercaseLetter(tap.exactKey)) return tap;
    // The letter check has to come first, since the key's distance from the letter a is used
    // directly as the index.
    const auto& oldKey = from.keyByIndex()[tap.exactKey - asciiLowerA];
    const auto& newKey = to.keyByIndex()[tap.exactKey - asciiLowerA];
    if (!oldKey || !newKey) return tap;
    KeyTapEvent moved = tap;
    if (auto point = movedPoint(tap.point, *oldKey, *newKey)) moved.point = *point;
    return moved;
}

SyllableToken remapToken(const SyllableToken& token, const KeyboardLayoutModel& from, const KeyboardLayoutModel& to) {
    SyllableToken moved = token;
    moved.firstTap = remapTap(token.firstTap, from, to);
    moved.secondTap = remapTap(token.secondTap, from, to);
    moved.isFromSwipe = token.isFromSwipe || moved.firstTap.isFromSwipe || moved.secondTap.isFromSwipe;
    return moved;
}

std::map<uint8_t, double> touchHitboxMap(const SpatialErrorCorrector& corrector, const TouchHitContext& context) {
    if (context.hasLiteralTail) return corrector.dynamicHitboxMap(std::nullopt);
    if (const auto* ambiguous = context.state.as<EngineState::Ambiguous>())
        return corrector.dynamicHitboxMap(ambiguous->aux1);
    if (context.state.isNormal()) return corrector.dynamicHitboxMap(context.pendingKey);
    std::map<uint8_t, double> unscaled;
    for (const auto& key : corrector.layout().keys()) unscaled[key.key] = 1.0;
    return unscaled;
}

std::optional<uint8_t> resolveTouchKey(const SpatialErrorCorrector& corrector, const TouchHitContext& context,
                                       KeyPoint point) {
    const auto& layout = corrector.layout();
    if (context.hasLiteralTail || context.state.as<EngineState::LockedAux>()) return layout.nearestKey(point);
    if (const auto* ambiguous = context.state.as<EngineState::Ambiguous>()) {
        if (auto key = layout.nearestKey(point)) return key;
        // The ambiguous key matters only here, so its grown area cannot take a touch from a key
        // that the layout finds nearest.
        return corrector.resolveDynamicKey(point, ambiguous->aux1);
    }
    return corrector.resolveDynamicKey(point, context.pendingKey);
}

std::vector<std::string> englishPersonalWords(const CandidateBarSnapshot& snapshot, std::string_view englishInput) {
    std::vector<std::string> words;
    if (englishInput.empty()) return words;
    const auto& candidates = snapshot.allCandidates;
    // The limit counts positions looked at, not words taken: with English items at 0, 3 and 7,
    // only the first two are returned.
    for (size_t i = 0; i < candidates.size() && i < kEnglishWordSourceCount; ++i) {
        const auto& item = candidates[i];
        const bool english = item.track.as<CandidateTrack::English>() != nullptr;
        const bool learned = item.track.as<CandidateTrack::LearnedCode>() != nullptr && item.pinyin.starts_with("@en:");
        if (english || learned) words.push_back(item.text);
    }
    return words;
}

}  // namespace pinloom
