// Candidates that are not dictionary words (emoji, the current date and time in each format), the
// marking of the trigger words "今天" and "时间" that open the date and time lists, and the choice
// groups: opening one group of the bar, expanding a folded entry into its group, and closing it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "PinloomCore/model/DateTimeFormatID.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/sources/EmojiSearch.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

constexpr size_t maximumPrefixEmoji = 24;
constexpr const char* emojiReading = "@emoji";

CandidateItem emojiItem(std::string_view query, const std::string& emoji) {
    return CandidateItem("emoji:" + std::string(query) + ":1:" + emoji, emoji, CandidateTrack::emoji(), 0, 0, false,
                         std::nullopt, std::nullopt, false, emojiReading);
}

bool showsExclusively(const CandidateBarSnapshot& bar, CandidateChoiceGroup group) {
    return bar.availableChoiceGroups.size() == 1 && bar.availableChoiceGroups.front() == group;
}

}  // namespace

std::vector<CandidateItem> InputSession::rankedEmoji(std::string_view query) {
    if (query == "emoji") {
        auto personal = usage(emojiReading);
        std::vector<std::pair<std::string, CandidateUsage>> words(personal.begin(), personal.end());
        auto time = [](double t) { return std::isnan(t) ? -std::numeric_limits<double>::infinity() : t; };
        std::stable_sort(words.begin(), words.end(), [&](const auto& a, const auto& b) {
            if (a.second.count != b.second.count) return a.second.count > b.second.count;
            if (time(a.second.lastUsedAt) != time(b.second.lastUsedAt)) {
                return time(a.second.lastUsedAt) > time(b.second.lastUsedAt);
            }
            return a.first < b.first;
        });
        if (!words.empty()) {
            std::vector<CandidateItem> items;
            for (const auto& [emoji, _] : words) items.push_back(emojiItem(query, emoji));
            return items;
        }
    }
    const auto matches = EmojiSearch::matches(query);
    if (!matches) return {};
    std::vector<CandidateItem> items;
    items.reserve(matches->emojiTexts.size());
    for (const auto& emoji : matches->emojiTexts) items.push_back(emojiItem(query, emoji));
    items = rankByUsage(std::move(items), true, std::nullopt);
    if (!matches->isExact && items.size() > maximumPrefixEmoji) items.resize(maximumPrefixEmoji);
    return items;
}

std::vector<CandidateItem> InputSession::rankedDateTimeChoices(CandidateChoiceGroup group) {
    if (group != CandidateChoiceGroup::date && group != CandidateChoiceGroup::time) return {};
    const auto category = group == CandidateChoiceGroup::date ? DateTimeFormatCategory::date : DateTimeFormatCategory::time;
    if (dateTimeUsageStore_) dateTimeUsageProfile_ = dateTimeUsageStore_->load();
    const double now = nowProvider_();
    std::vector<CandidateItem> items;
    for (DateTimeFormatID id : dateTimeUsageProfile_.orderedFormats(category, now)) {
        const std::string raw(rawValue(id));
        std::optional<std::string> badgeText;
        if (auto b = badge(id)) badgeText = std::string(*b);
        items.emplace_back("datetime:" + raw, format(id, now, *dateTimeCalendar_, *dateTimeTimeZone_),
                           CandidateTrack::dateTimeFormat(raw), 0, int(composition_.syllables.size()), false, badgeText,
                           std::nullopt, false, std::string());
    }
    return items;
}

void InputSession::annotateDateTimeTriggers(std::vector<CandidateItem>& items) {
    if (!selectedSegments_.empty() || !composition_.state.isNormal() || composition_.pendingInitialTap ||
        composition_.syllables.empty() || items.empty()) {
        return;
    }
    for (auto& item : items) {
        if (item.expandableChoiceGroup || size_t(item.consumedSyllableCount) != composition_.syllables.size()) continue;
        const auto& t = item.track;
        if (!t.is<CandidateTrack::ATrack>() && !t.is<CandidateTrack::Abbreviation>() &&
            !t.is<CandidateTrack::LearnedCode>()) {
            continue;
        }
        const auto category = categoryForTriggerWord(item.text);
        if (!category) continue;
        item.auxBadge = "+" + std::to_string(defaultFormats(*category).size());
        item.expandableChoiceGroup =
            *category == DateTimeFormatCategory::date ? CandidateChoiceGroup::date : CandidateChoiceGroup::time;
        item.abbreviationPairOffsets.reset();
        item.aiAction.reset();
    }
}

CandidateBarSnapshot InputSession::showChoices(CandidateChoiceGroup group) {
    CandidateBarSnapshot base = currentSnapshot_.choiceGroup ? refreshSnapshot(false) : currentSnapshot_;
    const auto& available = base.availableChoiceGroups;
    if (std::find(available.begin(), available.end(), group) == available.end()) return base;
    if (base.choiceGroup == group) return base;
    auto items = choices(group, base, false);
    if (items.empty()) return base;
    const size_t capacity = size_t(std::max(0, arbiter_.firstScreenCapacity));
    std::vector<CandidateItem> slots(items.begin(), items.begin() + std::min(capacity, items.size()));
    std::vector<CandidateItem> aList = group == CandidateChoiceGroup::chinese ? base.aTrackCandidates
                                                                             : std::vector<CandidateItem>{};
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
    if (exclusive) dismissedExclusiveGroup_ = *shown;
    return refreshSnapshot(false);
}

CandidateBarSnapshot InputSession::cancelAuxiliaryLock() {
    const bool showsAuxiliary = currentSnapshot_.choiceGroup == CandidateChoiceGroup::auxiliary;
    if (showsAuxiliary && showsExclusively(currentSnapshot_, CandidateChoiceGroup::auxiliary)) {
        dismissedExclusiveGroup_ = CandidateChoiceGroup::auxiliary;
    }
    if (const auto* locked = composition_.state.as<EngineState::LockedAux>()) {
        composition_.lockedByCapsule = false;
        composition_.allowsAutomaticAuxiliaryLock = false;
        composition_.state = EngineState::ambiguous(locked->aux1);
        return refreshSnapshot(false);
    }
    if (!showsAuxiliary) return currentSnapshot_;
    return refreshSnapshot(false);
}

}  // namespace pinloom
