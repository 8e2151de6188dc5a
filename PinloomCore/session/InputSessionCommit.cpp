// Choosing a candidate: whole commits, partial selections that hold a word as a segment in front of
// the rest of the composition, the space bar, raw input, and the composition bookkeeping (reset,
// clearing and rebuilding the keys, saving and restoring a composition).
#include "PinloomCore/session/InputSession.h"

#include <algorithm>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include "PinloomCore/model/DateTimeFormatID.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// Turns a chosen candidate into committed text, a held segment or a changed composition.
// selectCandidate brackets runSelection with the learning calls; runSelection either holds a word
// that covers leading keys and replays the rest, or lets applySelection act on the item's track.
// Text of held segments goes in front of the final word. The bar, the composition and the held
// segments are shared state, so values needed later are copied before a step that replaces them.
const platform::Logger& logger() {
    static const platform::Logger log("input-session");
    return log;
}

bool contains(const std::vector<CandidateItem>& items, const CandidateItem& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

CommitResult noCommit(const CandidateBarSnapshot& bar) { return CommitResult{std::nullopt, false, bar, {}}; }

}  // namespace

// endSelection runs even when nothing was committed, so the bracket is closed on either outcome.
// Its events are passed on only with committed text; holding a word reports none.
CommitResult InputSession::selectCandidate(const CandidateItem& chosen, bool acceptingDefault) {
    // Callers often pass an item of the current bar, which the selection replaces.
    const CandidateItem item = chosen;
    learning_.beginSelection();
    CommitResult result = runSelection(item, acceptingDefault);
    std::vector<UserDictDeltaEvent> learned = learning_.endSelection();
    if (result.committedText) {
        result.learnedWords = std::move(learned);
    } else {
        result.learnedWords.clear();
    }
    return result;
}

std::optional<CommitResult> InputSession::selectCandidateAt(int64_t index) {
    const auto& all = currentSnapshot_.allCandidates;
    // The index is signed so that a negative one can be refused before the cast to size_t.
    if (index < 0 || index >= int64_t(all.size())) return std::nullopt;
    const CandidateItem item = all[size_t(index)];
    return selectCandidate(item, false);
}

// Tries the cases from narrow to wide: a word over some leading keys, a capsule, a word for the
// first syllables, then the whole rest. The order matters, since the last case commits. An item
// that is not a current candidate changes nothing.
CommitResult InputSession::runSelection(const CandidateItem& item, bool acceptingDefault) {
    if (!containsCandidate(item)) return noCommit(currentSnapshot_);
    sentenceBeam_.reset();
    const auto& track = item.track;
    // Taken before any change, because replacePendingTaps clears the composition and then replays
    // slices of this list.
    const std::vector<KeyTapEvent> taps = inputTaps();

    // A word covering only a leading part of the typed keys.
    if (item.segmentInput) {
        const size_t w = item.segmentInput->size();
        // The word must leave at least one key over: with 6 taps, widths 1 to 5 are held, while 0
        // and 6 leave everything as it was.
        if (w < 1 || w >= taps.size()) return noCommit(currentSnapshot_);
        // Stored before the rebuild, which clears the pending keys but not selectedSegments_.
        selectedSegments_.push_back({item, {taps.begin(), taps.begin() + std::ptrdiff_t(w)}, {}});
        auto bar = replacePendingTaps({taps.begin() + std::ptrdiff_t(w), taps.end()}, {});
        return noCommit(bar);
    }

    if (track.is<CandidateTrack::AuxCapsule>()) return applySelection(item, true, false);

    // A word for the first syllables only: hold it, keep the other syllable keys composing. The
    // auxiliary keys typed after all syllables travel with the held word that used them.
    const bool aOrB = track.is<CandidateTrack::ATrack>() || track.is<CandidateTrack::BTrack>();
    if (aOrB && item.consumedSyllableCount >= 1 && restoredUndoCandidates_.empty() && !currentSnapshot_.isSwipeResult) {
        // n is where the keys that go on composing end. With 3 syllables and 1 auxiliary key there
        // are 7 taps. A B-track word for one syllable gives n = 6 and v = 2: taps 0 and 1 are
        // held, tap 6 goes with them as auxiliary, and taps 2 to 5 are replayed. An A-track word
        // that uses no auxiliary key gives n = 7, so tap 6 is replayed too.
        const size_t n =
            (track.is<CandidateTrack::BTrack>() || item.consumesTrailingAux || composition_.secondAuxiliaryTap)
                ? 2 * composition_.syllables.size()
                : taps.size();
        const size_t v = 2 * size_t(item.consumedSyllableCount);
        // When v reaches n no syllable key is left to compose, and the word falls through to the
        // full commit.
        if (v < n) {
            SelectedSegment segment{
                item, {taps.begin(), taps.begin() + std::ptrdiff_t(v)}, {taps.begin() + std::ptrdiff_t(n), taps.end()}};
            selectedSegments_.push_back(std::move(segment));
            auto bar = replacePendingTaps({taps.begin() + std::ptrdiff_t(v), taps.begin() + std::ptrdiff_t(n)}, {});
            return noCommit(bar);
        }
    }

    // The whole rest: commit it together with the held segments.
    std::vector<SelectedSegment> held = std::move(selectedSegments_);
    std::string heldText;
    for (const auto& segment : held) heldText += segment.item.text;
    // Must precede applySelection, which consumes the syllables that the samples are read from.
    const auto samples = collectTouchCalibrationSamples(item, nullptr);
    selectedSegments_.clear();
    const std::string rawAtSelection = currentSnapshot_.rawInputText;
    // True only for an accepted default of at least two segments and four syllables, with nothing
    // held and exactly two keys per syllable. Four syllables need 8 raw characters; a ninth makes
    // it false.
    const bool componentsOnly = acceptingDefault && held.empty() && track.is<CandidateTrack::ATrack>() &&
                                item.composedSegments.size() >= 2 && item.consumedSyllableCount >= 4 &&
                                2 * size_t(item.consumedSyllableCount) == rawAtSelection.size();
    const size_t learnedBefore = learning_.selectionSize();
    // With held words in front, this word does not directly follow the text before the caret, so
    // that bigram is recorded only when nothing is held.
    CommitResult applied = applySelection(item, held.empty(), componentsOnly);
    if (!applied.committedText) {
        selectedSegments_ = std::move(held);
        return applied;
    }
    // Reported only now, after the commit is certain.
    if (!samples.empty() && onConfirmedTouchSamples_) onConfirmedTouchSamples_(samples);
    if (held.empty()) return applied;

    std::string text = heldText + *applied.committedText;
    // applySelection may have kept a record for the final word alone, which would not match the
    // joined text.
    lastCommitRecord_.reset();
    const size_t learnedItem = learning_.selectionSize();
    recordHeldSegments(held);
    // Report the held words ahead of the final one, in the order they were typed.
    learning_.reorderSelection(learnedBefore, learnedItem);
    // The assembled phrase is learned only when no raw input remains; otherwise the typed sequence
    // is still unfinished.
    if (applied.snapshot.rawInputText.empty()) learning_.learnAssembledPhrase(held, &item, rawAtSelection, text);
    return CommitResult{std::move(text), false, std::move(applied.snapshot), {}};
}

// The text is taken by value because reset replaces the bar that it may come from. Anything to be
// learned from the session must be recorded before this call.
CommitResult InputSession::commitAndReset(std::string text) {
    reset();
    return CommitResult{std::move(text), false, CandidateBarSnapshot::empty(), {}};
}

// Handles each track in its own branch. Only the A and B tracks consume syllables and can leave a
// rest composing; the other committing tracks end in a full reset. A capsule, a refused item or an
// unhandled track returns no text.
CommitResult InputSession::applySelection(const CandidateItem& chosen, bool recordPreCaretBigram, bool componentsOnly) {
    const CandidateItem item = chosen;  // may live in the bar that the application replaces
    const auto& track = item.track;
    const bool contained = contains(currentSnapshot_.allCandidates, item);

    if (const auto* capsule = track.as<CandidateTrack::AuxCapsule>()) {
        composition_.lockedByCapsule = true;
        std::optional<uint8_t> aux2;
        // A second auxiliary key typed before the capsule was chosen becomes part of the lock.
        if (composition_.secondAuxiliaryTap) aux2 = composition_.secondAuxiliaryTap->exactKey;
        composition_.state = EngineState::lockedAux(capsule->aux1, aux2);
        auto bar = refreshSnapshot(false);
        return CommitResult{std::nullopt, true, std::move(bar), {}};
    }
    if (track.is<CandidateTrack::Emoji>() || track.is<CandidateTrack::EmojiGroup>()) {
        if (!contained) return noCommit(currentSnapshot_);
        // One extended grapheme, so an emoji with a skin-tone modifier still counts as one.
        if (unicode::graphemeCount(item.text) == 1) learning_.recordUserCommit("@emoji", item.text, true);
        return commitAndReset(item.text);
    }
    if (const auto* format = track.as<CandidateTrack::DateTimeFormat>()) {
        if (!contained) return noCommit(currentSnapshot_);
        const double now = nowProvider_();
        std::string text = item.text;
        // If the format is not recognised, the item's own text is committed and no usage is
        // counted.
        if (auto id = dateTimeFormatID(format->formatID)) {
            // Reloaded before counting, so that the save adds to what is stored now and does not
            // write back an older profile.
            if (dateTimeUsageStore_) dateTimeUsageProfile_ = dateTimeUsageStore_->load();
            dateTimeUsageProfile_.recordSelection(*id, now);
            if (dateTimeUsageStore_) {
                // A failed save is only logged: the text is still committed and the count stays in
                // memory.
                try {
                    dateTimeUsageStore_->save(dateTimeUsageProfile_);
                } catch (const std::exception& error) {
                    logger().warning(std::string("date and time usage not saved: ") + error.what());
                }
            }
            // The time of the selection, not the time the bar was shown.
            text = pinloom::format(*id, now, *dateTimeCalendar_, *dateTimeTimeZone_);
        }
        return commitAndReset(std::move(text));
    }
    if (track.is<CandidateTrack::Abbreviation>()) {
        if (!contained) return noCommit(currentSnapshot_);
        learning_.recordUserCommit(item.pinyin, item.text, recordPreCaretBigram);
        return commitAndReset(item.text);
    }
    if (track.is<CandidateTrack::LearnedCode>()) {
        learning_.recordUserCommit(item.pinyin, item.text, recordPreCaretBigram);
        return commitAndReset(item.text);
    }
    if (track.is<CandidateTrack::English>() || track.is<CandidateTrack::EnglishGroup>() ||
        track.is<CandidateTrack::RawInput>()) {
        if (item.pinyin.starts_with("@raw:")) {
            learning_.recordUserCommit(item.pinyin, item.text, recordPreCaretBigram);
        } else {
            // Has to run before the reset, which clears englishInput_.
            confirmEnglish(item.text, !englishInput_.empty());
        }
        return commitAndReset(item.text);
    }
    if (track.is<CandidateTrack::BTrack>()) {
        // A B-track word takes every pending key with its syllables and ends the automatic lock.
        composition_.consumeSyllables(size_t(std::max(0, item.consumedSyllableCount)), true);
        composition_.allowsAutomaticAuxiliaryLock = false;
        lastCommitRecord_.reset();
        learning_.recordCommit(item, recordPreCaretBigram, false);
        auto bar = refreshSnapshot(false);
        return CommitResult{item.text, false, std::move(bar), {}};
    }
    if (track.is<CandidateTrack::ATrack>()) {
        // These candidates belong to a commit that was taken back, so no syllables are consumed.
        // Choosing one clears the list and empties the bar.
        if (!restoredUndoCandidates_.empty()) {
            restoredUndoCandidates_.clear();
            learning_.recordCommit(item, recordPreCaretBigram, false);
            setCurrentSnapshot(CandidateBarSnapshot::empty());
            return CommitResult{item.text, false, currentSnapshot_, {}};
        }
        // Copied because the refresh below replaces the bar that holds them.
        const std::vector<CandidateItem> alternatives = currentSnapshot_.aTrackCandidates;
        composition_.consumeSyllables(size_t(std::max(0, item.consumedSyllableCount)),
                                      item.consumesTrailingAux || composition_.secondAuxiliaryTap);
        learning_.recordCommit(item, recordPreCaretBigram, componentsOnly);
        // A record is kept only if the correction used up the whole composition and there was
        // another A-track candidate to offer.
        if (composition_.syllables.empty() && !composition_.pendingInitialTap && item.isSpatialCorrection &&
            alternatives.size() > 1) {
            // Kept so an immediate backspace can take the correction back and offer the others.
            LastCommitRecord record{item.text, true, {}};
            // The chosen word goes to the end: after choosing the first of three different words,
            // the list holds the second, the third, then the first. Entries with the same text as
            // the chosen one are skipped.
            for (const auto& alternative : alternatives) {
                if (alternative.text != item.text) record.restoredCandidates.push_back(alternative);
            }
            record.restoredCandidates.push_back(item);
            lastCommitRecord_ = std::move(record);
        } else {
            lastCommitRecord_.reset();
        }
        auto bar = refreshSnapshot(false);
        return CommitResult{item.text, false, std::move(bar), {}};
    }
    return noCommit(currentSnapshot_);
}

// Takes the first slot as an accepted default. A capsule there would only lock the state, so the
// first B-track word is chosen instead, and without one nothing happens.
std::optional<CommitResult> InputSession::commitTopCandidate() {
    const auto& slots = currentSnapshot_.firstScreenSlots;
    if (!slots.empty()) {
        const CandidateItem first = slots.front();
        if (first.track.is<CandidateTrack::AuxCapsule>()) {
            if (currentSnapshot_.bTrackCandidates.empty()) return std::nullopt;
            const CandidateItem firstB = currentSnapshot_.bTrackCandidates.front();
            return selectCandidate(firstB, false);
        }
        return selectCandidate(first, true);
    }
    // Raw input without a candidate is left alone, and so is a session with nothing held.
    if (selectedSegments_.empty() || !currentSnapshot_.rawInputText.empty()) return std::nullopt;

    // Only held segments are left.
    std::string text = selectedText();
    learning_.beginSelection();
    const std::vector<SelectedSegment> held = selectedSegments_;
    recordHeldSegments(held);
    // A single held word has nothing to be joined with, so a phrase needs at least two.
    if (held.size() > 1) learning_.learnAssembledPhrase(held, nullptr, "", text);
    reset();
    return CommitResult{std::move(text), false, CandidateBarSnapshot::empty(), learning_.endSelection()};
}

// Returns the held words followed by the raw keys and ends the composition. If both are empty, it
// returns nothing and skips the reset.
std::optional<std::string> InputSession::takeRawInput() {
    std::string text = selectedText() + currentSnapshot_.rawInputText;
    if (text.empty()) return std::nullopt;
    reset();
    return text;
}

void InputSession::reset() {
    englishInput_.clear();
    selectedSegments_.clear();
    clearPendingTaps();
    restoredUndoCandidates_.clear();
    lastCommitRecord_.reset();
    setCurrentSnapshot(CandidateBarSnapshot::empty());
    swipeDeletedComposition_.clear();
}

// Leaves held segments and English input in place, which lets replacePendingTaps rebuild the keys
// behind words already held.
void InputSession::clearPendingTaps() {
    dismissedExclusiveGroup_.reset();
    composition_.clear();
}

// The taps must not be a reference into the composition itself, since that is cleared before they
// are replayed. The literal tail is set after the replay and before the refresh, so the new bar is
// built with it.
CandidateBarSnapshot InputSession::replacePendingTaps(const std::vector<KeyTapEvent>& taps,
                                                      std::vector<uint8_t> literalTail) {
    clearPendingTaps();
    for (const auto& tap : taps) appendTap(tap);
    composition_.literalTail = std::move(literalTail);
    return refreshSnapshot(false);
}

CompositionState InputSession::captureComposition() const {
    return CompositionState{composition_, selectedSegments_, dismissedExclusiveGroup_, currentSnapshot_.isSwipeResult};
}

// Does not rebuild the bar, so currentSnapshot_ still shows the earlier composition until the next
// refresh.
void InputSession::restoreComposition(const CompositionState& saved) {
    composition_ = saved.keys;
    selectedSegments_ = saved.segments;
    dismissedExclusiveGroup_ = saved.dismissedExclusiveGroup;
}

void InputSession::recordHeldSegments(const std::vector<SelectedSegment>& segments) {
    learning_.recordHeldSegments(segments, [&](const SelectedSegment& segment) {
        // The segment's own taps are passed because the composition no longer contains them.
        auto samples = collectTouchCalibrationSamples(segment.item, &segment.taps);
        if (!samples.empty() && onConfirmedTouchSamples_) onConfirmedTouchSamples_(samples);
    });
}

// Pairs each letter of an A-track word's pinyin with the tap that typed it, from the held taps if
// given, otherwise from the composition. For two syllables, letters 0 and 1 go with the first
// syllable's taps, letters 2 and 3 with the second's. Without a callback nothing is collected.
std::vector<std::pair<uint8_t, KeyTapEvent>> InputSession::collectTouchCalibrationSamples(
    const CandidateItem& item, const std::vector<KeyTapEvent>* heldTaps) const {
    std::vector<std::pair<uint8_t, KeyTapEvent>> samples;
    if (!onConfirmedTouchSamples_ || !item.track.is<CandidateTrack::ATrack>() || item.consumedSyllableCount < 1) {
        return samples;
    }
    const size_t c = size_t(item.consumedSyllableCount);
    if (heldTaps ? heldTaps->size() < 2 * c : composition_.syllables.size() < c) return samples;
    const std::string letters = unicode::lowercased(item.pinyin);
    // The pairing relies on exactly two letters per syllable; any other length yields no samples.
    if (letters.size() != 2 * c) return samples;
    for (size_t j = 0; j < c; ++j) {
        const KeyTapEvent& first = heldTaps ? (*heldTaps)[2 * j] : composition_.syllables[j].firstTap;
        const KeyTapEvent& second = heldTaps ? (*heldTaps)[2 * j + 1] : composition_.syllables[j].secondTap;
        // One swiped tap discards the whole word's samples, whereas a hardware key only leaves out
        // its own.
        if (first.isFromSwipe || second.isFromSwipe) return {};
        if (!first.isHardwareKey) samples.emplace_back(uint8_t(letters[2 * j]), first);
        if (!second.isHardwareKey) samples.emplace_back(uint8_t(letters[2 * j + 1]), second);
    }
    return samples;
}

void InputSession::setOnConfirmedTouchSamples(
    std::function<void(const std::vector<std::pair<uint8_t, KeyTapEvent>>&)> callback) {
    onConfirmedTouchSamples_ = std::move(callback);
}

}  // namespace pinloom
