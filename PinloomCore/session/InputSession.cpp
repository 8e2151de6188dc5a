// Construction of a session, its decoders, the preceding context, and the placement of taps into
// syllables and auxiliary-code slots.
#include "PinloomCore/session/InputSession.h"

#include <algorithm>
#include <chrono>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "platform/AtomicFile.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

double systemNow() {
    using namespace std::chrono;
    // The floating-point duration keeps fractions of a second, which a cast to whole seconds would
    // drop.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The whole usage file, decoded; a missing, unreadable or damaged file is the empty profile.
DateTimeFormatUsageProfile loadUsageProfile(const DateTimeFormatUsageStore* store) {
    // The store is optional: a session without one starts from the default profile.
    if (store == nullptr) return {};
    return store->load();
}

// The last 64 characters of the text hold a letter after their last line break.
bool textHasRankingContext(std::string_view text) {
    auto clusters = unicode::graphemes(text);
    // Counts grapheme clusters, not bytes, so a cut never falls inside a character. With 70
    // clusters reading starts at index 6; with 64 or fewer it starts at 0.
    size_t start = clusters.size() > 64 ? clusters.size() - 64 : 0;
    bool letter = false;
    for (size_t i = start; i < clusters.size(); ++i) {
        for (char32_t s : unicode::scalars(clusters[i])) {
            if (s == U'\n' || s == U'\r' || s == 0x2028 || s == 0x2029 || s == 0x85) {
                // A break forgets the letters before it: "ab\n" gives false, "ab\nc" gives true.
                // Digits and punctuation leave the flag alone, so "ab 1" is still true.
                letter = false;
            } else if (unicode::isLetter(s)) {
                letter = true;
            }
        }
    }
    return letter;
}

}  // namespace

std::optional<LengthCandidates> LengthCache::page(int64_t syllableCount) {
    // Look-ups on other threads may use the pages at the same time. The result is a copy made
    // under the lock, so the caller can keep it after the lock is released.
    std::lock_guard guard(lock);
    auto found = pages.find(syllableCount);
    if (found == pages.end()) return std::nullopt;
    return found->second;
}

std::vector<RawUnit> RawUnit::fromText(std::string_view text, const KeyboardLayoutModel& layout) {
    std::vector<RawUnit> units;
    units.reserve(text.size());
    for (char c : text) {
        const auto byte = uint8_t(c);
        // Setting bit 0x20 folds 'A' (0x41) to 'a' (0x61). It also alters bytes that are not
        // letters, so `lower` is used only once the letter test has passed.
        const auto lower = uint8_t(byte | 0x20);
        if (PinloomSchema::isLowercaseLetter(lower)) {
            KeyPoint point = layout.center(lower).value_or(KeyPoint{});
            // The tap carries the lowercase letter as its key and the original byte as what was
            // typed, so capitals survive an edit.
            units.push_back({KeyTapEvent(lower, point, 0, true, false, byte)});
        } else {
            // Stores the untouched byte: '@' (0x40) stays 0x40, not the folded 0x60. A multi-byte
            // UTF-8 character becomes one unit per byte.
            units.push_back({byte});
        }
    }
    return units;
}

// The callbacks given to `learning_` use `nowProvider_` and `decodeCache_`, which are declared
// after it and so are constructed later. They may run only once those members exist.
InputSession::InputSession(std::shared_ptr<const DictionaryBundle> bundle, KeyboardLayoutModel layout,
                           ScoringConfig config, std::shared_ptr<DeltaLog> deltaLog,
                           std::shared_ptr<DeltaLog> bigramDeltaLog, UserDictOverlay overlay, bool abbreviationsEnabled,
                           std::shared_ptr<DateTimeFormatUsageStore> dateTimeUsageStore, NowProvider nowProvider,
                           const icu::Calendar* dateTimeCalendar, const icu::TimeZone* dateTimeTimeZone,
                           std::shared_ptr<DeltaLogWriter> queueWriter)
    : layout_(std::move(layout)),
      currentSnapshot_(CandidateBarSnapshot::empty()),
      learning_(std::move(deltaLog), std::move(bigramDeltaLog), std::move(overlay),
                {.now = [this] { return nowProvider_(); },
                 .previousWord = [this] { return resolvePreviousBigramWord(); },
                 .overlayChanged = [this] { decodeCache_->clear(); }},
                std::move(queueWriter)) {
    // Words the user deleted are collected by reading and left out of the bundle before any
    // decoder is built on it. They are read through `learning_` because the `overlay` parameter
    // has already been moved from.
    std::map<std::string, std::set<std::string>> hidden;
    for (const auto& [reading, texts] : learning_.overlay().deletedWords)
        hidden[reading].insert(texts.begin(), texts.end());
    bundle_ = hidden.empty() ? bundle : bundle->excludingUserWords(hidden);
    config_ = std::move(config);
    abbreviationsEnabled_ = abbreviationsEnabled;
    dateTimeUsageStore_ = std::move(dateTimeUsageStore);
    dateTimeUsageProfile_ = loadUsageProfile(dateTimeUsageStore_.get());
    nowProvider_ = nowProvider ? std::move(nowProvider) : NowProvider(systemNow);
    UErrorCode status = U_ZERO_ERROR;
    // The session owns clones, so the caller's calendar and time zone need not outlive the
    // constructor.
    dateTimeCalendar_.reset(dateTimeCalendar != nullptr ? dateTimeCalendar->clone()
                                                        : icu::Calendar::createInstance(status));
    dateTimeTimeZone_.reset(dateTimeTimeZone != nullptr ? dateTimeTimeZone->clone() : icu::TimeZone::createDefault());
    // Has to come last, since it reads `bundle_` and `config_`, both assigned above.
    rebuildDecoders();
}

// Defined here because the header only forward-declares the ICU classes, and destroying their
// `unique_ptr` members needs the complete types.
InputSession::~InputSession() = default;

void InputSession::setConfig(ScoringConfig config) {
    config_ = std::move(config);
    rebuildDecoders();
}

// Call this after any change to the bundle, layout, tuning or touch offsets. The beam and the
// decode cache hold results of the old decoders, so they are dropped too. The bar itself is not
// refreshed.
void InputSession::rebuildDecoders() {
    sentenceBeam_.reset();
    spatialCorrector_ =
        std::make_shared<SpatialErrorCorrector>(layout_, config_.spatial, bundle_->mainDAT().get(), touchOffsets_);
    aDecoder_ = std::make_shared<ATrackDecoder>(*bundle_, config_.spatial);
    decodeCache_->clear();
    bDecoder_ = std::make_shared<BTrackDecoder>(bundle_, config_.lookahead);
    // Takes the corrector by reference, so the new one must already be in place.
    swipeDecoder_ = std::make_shared<SwipeDecoder>(bundle_, layout_, config_.swipe, *spatialCorrector_);
    arbiter_ = CandidateArbiter{config_.spatial.yieldThreshold, 5};
}

void InputSession::setCurrentSnapshot(CandidateBarSnapshot snapshot) {
    // Taken out before the assignment below overwrites them, for the comparison that decides
    // whether the beam survives.
    const auto previousSegments = std::move(currentSnapshot_.selectedSegments);
    currentSnapshot_ = std::move(snapshot);
    lengthCache_.reset();
    sentenceCache_.reset();
    // The beam outlives a new bar while input remains and the held segments are unchanged, so
    // further typing can build on it. Holding or undoing a segment changes what the beam stands
    // for and drops it.
    if (currentSnapshot_.rawInputText.empty() || currentSnapshot_.selectedSegments != previousSegments) {
        sentenceBeam_.reset();
    }
}

void InputSession::setPrecedingContext(std::optional<std::string_view> context) {
    hasRankingContext_ = context && textHasRankingContext(*context);
    std::optional<std::string> tail;
    std::vector<std::string> probes;
    if (context) {
        auto clusters = unicode::graphemes(*context);
        // Keeps the last 16 clusters: 20 clusters start at index 4. The ranking flag above is
        // computed from the full context, not from this tail.
        size_t start = clusters.size() > 16 ? clusters.size() - 16 : 0;
        std::string text;
        for (size_t i = start; i < clusters.size(); ++i) text += clusters[i];
        probes = UserBigramHash::trailingContextProbes(text);
        tail = std::move(text);
    }
    // Compares probes rather than text, so a caret move that yields the same probes keeps the
    // beam. This must run before the old probes are overwritten.
    if (probes != precedingContextProbes_) sentenceBeam_.reset();
    // Text that yields no probes is stored as no context at all.
    precedingContext_ = probes.empty() ? std::nullopt : std::move(tail);
    precedingContextProbes_ = std::move(probes);
}

void InputSession::updateTouchOffsets(const TouchKeyOffsets& offsets) {
    // Equal offsets return early, because a rebuild would throw away the beam and the decode cache
    // for nothing.
    if (offsets == touchOffsets_) return;
    touchOffsets_ = offsets;
    rebuildDecoders();
}

std::string InputSession::selectedText() const {
    std::string text;
    for (const auto& segment : selectedSegments_) text += segment.item.text;
    return text;
}

std::vector<std::string> InputSession::selectedTexts() const {
    std::vector<std::string> texts;
    texts.reserve(selectedSegments_.size());
    for (const auto& segment : selectedSegments_) texts.push_back(segment.item.text);
    return texts;
}

std::vector<KeyTapEvent> InputSession::inputTaps() const { return composition_.taps(); }

KeyTapEvent InputSession::hardwareTap(char typed, double timestamp) const {
    return KeyTapEvent::exact(std::string_view(&typed, 1), layout_, timestamp, true);
}

// ---------------------------------------------------------------------------------------------------
// Taps

SyllableToken InputSession::makeSyllableToken(const KeyTapEvent& first, const KeyTapEvent& second) const {
    return Composition::makeSyllable(first, second, *spatialCorrector_);
}

// Held segments count towards the limit as well, so picking candidates does not make room for more
// keys.
size_t InputSession::compositionKeyCount() const {
    size_t keys = composition_.keyCount();
    for (const auto& segment : selectedSegments_) keys += segment.keyCount();
    return keys;
}

const CandidateBarSnapshot& InputSession::handleTap(const KeyTapEvent& given) {
    if (!PinloomSchema::isLowercaseLetter(given.exactKey)) return currentSnapshot_;
    // Tested before the key is added: at 127 keys the tap is taken and makes 128, at 128 it is
    // refused. Both refusals return before the undo state is cleared, so an ignored tap leaves it
    // intact.
    if (compositionKeyCount() >= maximumCompositionKeys) return currentSnapshot_;
    // A typed character is printable ASCII; any other byte (a control byte, half of a UTF-8 sequence)
    // is read as the key's own letter, so the composition never holds text that cannot be shown.
    KeyTapEvent tap = given;
    if (tap.typedKey < 0x20 || tap.typedKey > 0x7E) tap.typedKey = tap.exactKey;
    restoredUndoCandidates_.clear();
    lastCommitRecord_.reset();
    // Literal bytes come after all taps in the composition. Once there are some, a letter must
    // join them as a byte, or it would land in front of characters typed earlier.
    if (!composition_.literalTail.empty()) {
        composition_.literalTail.push_back(tap.typedKey);
    } else {
        appendTap(tap);
    }
    return refreshSnapshot(false);
}

// Checks neither the key limit nor the literal tail and leaves the undo state alone; `handleTap`
// deals with these before calling it.
void InputSession::appendTap(const KeyTapEvent& tap) { composition_.appendTap(tap, *spatialCorrector_); }

}  // namespace pinloom
