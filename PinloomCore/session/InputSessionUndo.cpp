// Backspace, the undo of a held segment and of a spatial correction, and deletion by composing
// units. Characters are counted as grapheme clusters everywhere here, as the client counts the
// characters it deletes, so text outside the Basic Multilingual Plane is never cut in half.
#include "PinloomCore/session/InputSession.h"

#include "PinloomCore/model/CandidateChoiceGroup.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// The groups of a candidate list in display order: each item's track group and its expandable group.
std::vector<CandidateChoiceGroup> groupsOf(const std::vector<CandidateItem>& items) {
    // The groups form the outer loop, so the result follows their fixed order and not that of the
    // items, and the break keeps each group to one entry. An emoji item listed before a Chinese
    // one still gives chinese, then emoji.
    std::vector<CandidateChoiceGroup> groups;
    for (auto group : {CandidateChoiceGroup::chinese, CandidateChoiceGroup::auxiliary, CandidateChoiceGroup::english,
                       CandidateChoiceGroup::emoji, CandidateChoiceGroup::date, CandidateChoiceGroup::time}) {
        for (const auto& item : items) {
            if (item.track.choiceGroup() == group || item.expandableChoiceGroup == group) {
                groups.push_back(group);
                break;
            }
        }
    }
    return groups;
}

bool isConnector(const CandidateItem& item) {
    return item.track.is<CandidateTrack::RawInput>() && (item.text == "-" || item.text == "_");
}

}  // namespace

CandidateBarSnapshot InputSession::restoredCandidatesBar(const std::vector<CandidateItem>& candidates) const {
    // The slots hold at most one screen of candidates, while the full list is passed on beside
    // them. The min keeps the end iterator in range: three candidates with a capacity of five fill
    // three slots.
    const size_t capacity = size_t(arbiter_.firstScreenCapacity);
    std::vector<CandidateItem> slots(candidates.begin(),
                                     candidates.begin() + std::ptrdiff_t(std::min(capacity, candidates.size())));
    const std::string reading = candidates.empty() ? std::string() : candidates.front().pinyin;
    return CandidateBarSnapshot(EngineState::normal(), reading, reading, std::move(slots), candidates, candidates, {},
                                false, false, std::nullopt, groupsOf(candidates), {});
}

// One press does only the first step that applies: close a group, drop restored candidates, remove
// a pending key, reopen a held segment, undo a spatial correction, and otherwise leave the
// deletion to the host. The order matters, since each later step relies on the earlier ones having
// found nothing to do.
BackspaceAction InputSession::handleBackspace() {
    // An open group is closed first, unless it is the only group: then backspace deletes.
    if (const auto& group = currentSnapshot_.choiceGroup) {
        // With emoji open and only emoji available, the press falls through to deletion; with
        // chinese and emoji available, it closes the group. An open chinese group is closed even
        // when it is the only one.
        if (*group == CandidateChoiceGroup::chinese ||
            currentSnapshot_.availableChoiceGroups != std::vector<CandidateChoiceGroup>{*group}) {
            return BackspaceAction::updatedComposing(closeChoices());
        }
    }
    // These candidates came from an undone correction. The next press only dismisses them, and the
    // host's text stays as it is.
    if (!restoredUndoCandidates_.empty()) {
        restoredUndoCandidates_.clear();
        setCurrentSnapshot(CandidateBarSnapshot::empty());
        return BackspaceAction::updatedComposing(currentSnapshot_);
    }
    // The condition itself removes the key, so the refresh already sees the shorter composition.
    if (removeLastPendingKey()) return BackspaceAction::updatedComposing(refreshSnapshot(false));
    if (!selectedSegments_.empty()) return BackspaceAction::updatedComposing(undoSelectedSegment());
    // The list must not be empty, because its first candidate is read below.
    if (lastCommitRecord_ && lastCommitRecord_->isSpatialCorrection && !lastCommitRecord_->restoredCandidates.empty()) {
        // The record is taken out and reset first, so one correction cannot be undone twice. The
        // reference to its candidates stays valid because the local record lives until the return.
        const LastCommitRecord record = std::move(*lastCommitRecord_);
        lastCommitRecord_.reset();
        const auto& candidates = record.restoredCandidates;
        setCurrentSnapshot(restoredCandidatesBar(candidates));
        restoredUndoCandidates_ = candidates;
        return BackspaceAction::undoSpatialCorrection(int(unicode::graphemeCount(record.committedText)),
                                                      candidates.front().text, currentSnapshot_);
    }
    return BackspaceAction::deleteBackwardInHost();
}

bool InputSession::removeLastPendingKey() { return composition_.removeLastKey(); }

CandidateBarSnapshot InputSession::undoSelectedSegment() {
    if (selectedSegments_.empty()) return currentSnapshot_;
    SelectedSegment segment = std::move(selectedSegments_.back());
    selectedSegments_.pop_back();
    // A held connector is simply dropped: its taps do not return to the composition.
    if (isConnector(segment.item)) return refreshSnapshot(false);
    std::vector<KeyTapEvent> taps = std::move(segment.taps);
    const auto current = inputTaps();
    // The segment's taps go before the current ones and its auxiliary taps after them. Taps a b
    // with auxiliary x, reopened in front of c d, give a b c d x.
    taps.insert(taps.end(), current.begin(), current.end());
    taps.insert(taps.end(), segment.trailingAuxiliary.begin(), segment.trailingAuxiliary.end());
    return replacePendingTaps(taps, composition_.literalTail);
}

// A held segment is one unit however long its text is, and the raw input counts one per character:
// two held segments and five raw characters make 7. English input or restored candidates give 0.
int64_t InputSession::compositionDeletionUnitCount() const {
    if (!englishInput_.empty() || !restoredUndoCandidates_.empty()) return 0;
    return int64_t(selectedSegments_.size()) + int64_t(unicode::graphemeCount(currentSnapshot_.rawInputText));
}

CandidateBarSnapshot InputSession::deleteCompositionSuffix(int64_t count) {
    if (!englishInput_.empty() || !restoredUndoCandidates_.empty()) return currentSnapshot_;
    const int64_t units = compositionDeletionUnitCount();
    if (count <= 0 || count > units) return currentSnapshot_;
    if (count == units) {
        reset();
        return CandidateBarSnapshot::empty();
    }
    const int64_t raw = int64_t(unicode::graphemeCount(currentSnapshot_.rawInputText));
    // A count equal to raw takes the other branch, which clears the keys and pops nothing. With
    // three raw characters and two segments, a count of 4 clears the keys and pops one segment. As
    // count is below units here, a segment is always left and pop_back never meets an empty list.
    if (count < raw) {
        for (int64_t i = 0; i < count; ++i) removeLastPendingKey();
    } else {
        clearPendingTaps();
        for (int64_t i = 0; i < count - raw; ++i) selectedSegments_.pop_back();
    }
    return refreshSnapshot(false);
}

CandidateBarSnapshot InputSession::previewWithoutKeeping(const std::function<CandidateBarSnapshot()>& edit) {
    // Everything the edit may change is put back, the look-ahead caches included.
    const CompositionState composition = captureComposition();
    CandidateBarSnapshot snapshot = currentSnapshot_;
    std::optional<LastCommitRecord> record = lastCommitRecord_;
    auto sentenceCache = sentenceCache_;
    auto sentenceBeam = sentenceBeam_;
    auto lengthCache = lengthCache_;
    CandidateBarSnapshot bar = edit();
    restoreComposition(composition);
    // The saved snapshot and caches are set after restoreComposition, so they replace whatever the
    // edit or that call left in them.
    setCurrentSnapshot(std::move(snapshot));
    sentenceCache_ = std::move(sentenceCache);
    sentenceBeam_ = std::move(sentenceBeam);
    lengthCache_ = std::move(lengthCache);
    lastCommitRecord_ = std::move(record);
    return bar;
}

CandidateBarSnapshot InputSession::previewCompositionDeletion(int64_t count) {
    if (!englishInput_.empty() || !restoredUndoCandidates_.empty()) return currentSnapshot_;
    const int64_t units = compositionDeletionUnitCount();
    if (count <= 0 || count > units) return currentSnapshot_;
    // Deleting everything has a known result, so the empty bar is returned without running the
    // edit or its reset.
    if (count == units) return CandidateBarSnapshot::empty();
    return previewWithoutKeeping([&] { return deleteCompositionSuffix(count); });
}

CandidateBarSnapshot InputSession::previewCompositionDeletionIn(int64_t lower, int64_t upper) {
    if (!englishInput_.empty() || !restoredUndoCandidates_.empty()) return currentSnapshot_;
    const int64_t units = compositionDeletionUnitCount();
    if (lower < 0 || lower == upper || upper > units) return currentSnapshot_;
    // The upper end is exclusive: with 5 units, 0 to 5 covers the whole composition and gives the
    // empty bar, while 1 to 3 spans two units and is tried out on the session.
    if (upper - lower == units) return CandidateBarSnapshot::empty();
    return previewWithoutKeeping([&] { return editComposingUnits(lower, upper, ""); });
}

std::optional<CandidateBarSnapshot> InputSession::deleteComposingCharacter() {
    if (const auto& group = currentSnapshot_.choiceGroup) {
        if (*group == CandidateChoiceGroup::chinese ||
            currentSnapshot_.availableChoiceGroups != std::vector<CandidateChoiceGroup>{*group}) {
            closeChoices();
        }
    }
    if (currentSnapshot_.composingText.empty() || !restoredUndoCandidates_.empty()) return std::nullopt;
    // Saved before a held segment is reopened, so a single restore brings back both the segment
    // and the deleted key.
    const CompositionState saved = captureComposition();
    // With no raw keys left, the newest held segment is opened so that its keys can be deleted one
    // at a time.
    if (currentSnapshot_.rawInputText.empty() && !selectedSegments_.empty()) undoSelectedSegment();
    if (currentSnapshot_.rawInputText.empty()) return std::nullopt;
    auto action = handleBackspace();
    if (const auto* updated = action.as<BackspaceAction::UpdatedComposing>()) {
        // Only a deletion inside the composition is remembered, so each saved state matches one
        // character that can be restored.
        swipeDeletedComposition_.push_back(saved);
        return updated->snapshot;
    }
    return std::nullopt;
}

// States come back newest first, one per call, which reverses the deletions in order; nullopt
// means none is left.
std::optional<CandidateBarSnapshot> InputSession::restoreComposingCharacter() {
    if (swipeDeletedComposition_.empty()) return std::nullopt;
    CompositionState saved = std::move(swipeDeletedComposition_.back());
    swipeDeletedComposition_.pop_back();
    restoreComposition(saved);
    return refreshSnapshot(saved.isSwipeResult);
}

void InputSession::finishCompositionDeletion() { swipeDeletedComposition_.clear(); }

}  // namespace pinloom
