// The date and time choice lists at the session's clock, and the choice groups: opening one group
// of the bar, expanding a folded entry into its group, and closing it.
#include <algorithm>

#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/bar/DateTimeSource.h"

namespace pinloom {

namespace {

// Builds the date and time choices and switches the bar between its normal form and one open
// group. Opening replaces currentSnapshot_ with a bar built from the same composition, while
// closing rebuilds it through refreshSnapshot. A group that is the only one available is first
// noted in dismissedExclusiveGroup_ when it is closed.
bool showsExclusively(const CandidateBarSnapshot& bar, CandidateChoiceGroup group) {
    return bar.availableChoiceGroups.size() == 1 && bar.availableChoiceGroups.front() == group;
}

}  // namespace

std::vector<CandidateItem> InputSession::rankedDateTimeChoices(CandidateChoiceGroup group) {
    if (group != CandidateChoiceGroup::date && group != CandidateChoiceGroup::time) return {};
    // Reloading picks up what the store holds now; without a store the profile in memory ranks the
    // choices.
    if (dateTimeUsageStore_) dateTimeUsageProfile_ = dateTimeUsageStore_->load();
    return bar::rankedDateTimeChoices(group, dateTimeUsageProfile_, nowProvider_(), *dateTimeCalendar_,
                                      *dateTimeTimeZone_, int(composition_.syllables.size()));
}

// If a group is already open, the bar is rebuilt first, so the new group is checked against a
// fresh base. An unavailable, already open or empty group returns that base.
CandidateBarSnapshot InputSession::showChoices(CandidateChoiceGroup group) {
    CandidateBarSnapshot base = currentSnapshot_.choiceGroup ? refreshSnapshot(false) : currentSnapshot_;
    const auto& available = base.availableChoiceGroups;
    if (std::find(available.begin(), available.end(), group) == available.end()) return base;
    if (base.choiceGroup == group) return base;
    auto items = choices(group, base, false);
    if (items.empty()) return base;
    // A negative capacity would turn into a huge size_t, hence the clamp. With capacity 8, 20
    // items fill 8 slots and 3 items fill 3.
    const size_t capacity = size_t(std::max(0, arbiter_.firstScreenCapacity));
    std::vector<CandidateItem> slots(items.begin(), items.begin() + std::min(capacity, items.size()));
    std::vector<CandidateItem> aList =
        group == CandidateChoiceGroup::chinese ? base.aTrackCandidates : std::vector<CandidateItem>{};
    // Copied here because items is moved into the snapshot below.
    std::vector<CandidateItem> bList = group == CandidateChoiceGroup::auxiliary ? items : std::vector<CandidateItem>{};
    setCurrentSnapshot(CandidateBarSnapshot(base.state, base.composingText, base.rawInputText, std::move(slots),
                                            std::move(items), std::move(aList), std::move(bList),
                                            base.didDynamicYieldToBTrack, base.isSwipeResult, group,
                                            base.availableChoiceGroups, base.selectedSegments));
    return currentSnapshot_;
}

std::optional<CommitResult> InputSession::expandFoldedCandidate(const CandidateItem& item) {
    std::optional<CandidateChoiceGroup> group = item.expandableChoiceGroup;
    if (!group) {
        if (item.track.is<CandidateTrack::EnglishGroup>()) group = CandidateChoiceGroup::english;
        else if (item.track.is<CandidateTrack::AuxCapsule>()) group = CandidateChoiceGroup::auxiliary;
        else if (item.track.is<CandidateTrack::EmojiGroup>()) group = CandidateChoiceGroup::emoji;
        else return std::nullopt;
    }
    const auto& all = currentSnapshot_.allCandidates;
    // An item that is no longer in the bar is refused, so a stale one cannot open a group.
    if (std::find(all.begin(), all.end(), item) == all.end()) return std::nullopt;
    // Applying a capsule locks the auxiliary state and reports the expansion.
    if (*group == CandidateChoiceGroup::auxiliary) return applySelection(item, true, false);
    return CommitResult{std::nullopt, false, showChoices(*group), {}};
}

CandidateBarSnapshot InputSession::closeChoices() {
    const auto shown = currentSnapshot_.choiceGroup;
    if (!shown) return currentSnapshot_;
    const bool exclusive = showsExclusively(currentSnapshot_, *shown);
    if (*shown == CandidateChoiceGroup::auxiliary && exclusive) return cancelAuxiliaryLock();
    // Set before the refresh so that the rebuild already sees the dismissal, which lasts until
    // clearPendingTaps.
    if (exclusive) dismissedExclusiveGroup_ = *shown;
    return refreshSnapshot(false);
}

// Turns a locked state back into an ambiguous one that keeps the first auxiliary letter. If
// nothing is locked, the bar is rebuilt only when it shows the auxiliary group.
CandidateBarSnapshot InputSession::cancelAuxiliaryLock() {
    const bool showsAuxiliary = currentSnapshot_.choiceGroup == CandidateChoiceGroup::auxiliary;
    if (showsAuxiliary && showsExclusively(currentSnapshot_, CandidateChoiceGroup::auxiliary)) {
        dismissedExclusiveGroup_ = CandidateChoiceGroup::auxiliary;
    }
    if (const auto* locked = composition_.state.as<EngineState::LockedAux>()) {
        composition_.lockedByCapsule = false;
        // Cleared along with the lock itself, so the refresh does not start from a composition
        // that still permits automatic locking.
        composition_.allowsAutomaticAuxiliaryLock = false;
        composition_.state = EngineState::ambiguous(locked->aux1);
        return refreshSnapshot(false);
    }
    if (!showsAuxiliary) return currentSnapshot_;
    return refreshSnapshot(false);
}

}  // namespace pinloom
