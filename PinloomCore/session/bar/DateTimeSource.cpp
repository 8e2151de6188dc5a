/*
 * Makes the entries of a date or time choice list, and marks the bar items that open one.
 * annotateDateTimeTriggers stores a date or time group on a trigger word, and
 * rankedDateTimeChoices accepts those same two groups to build the list.
 */
#include "PinloomCore/session/bar/DateTimeSource.h"

#include <string>

#include "PinloomCore/model/DateTimeFormatID.h"

namespace pinloom::bar {

std::vector<CandidateItem> rankedDateTimeChoices(CandidateChoiceGroup group, const DateTimeFormatUsageProfile& usage,
                                                 double now, const icu::Calendar& calendar,
                                                 const icu::TimeZone& timeZone, int syllableCount) {
    if (group != CandidateChoiceGroup::date && group != CandidateChoiceGroup::time) return {};
    const auto category =
        group == CandidateChoiceGroup::date ? DateTimeFormatCategory::date : DateTimeFormatCategory::time;
    std::vector<CandidateItem> items;
    for (DateTimeFormatID id : usage.orderedFormats(category, now)) {
        const std::string raw(rawValue(id));
        std::optional<std::string> badgeText;
        if (auto b = badge(id)) badgeText = std::string(*b);
        // The text changes with `now`, so the format's raw value goes into both the ID and the
        // track to identify the entry. The score is 0; the order comes from the usage profile
        // alone.
        items.emplace_back("datetime:" + raw, format(id, now, calendar, timeZone), CandidateTrack::dateTimeFormat(raw),
                           0, syllableCount, false, badgeText, std::nullopt, false, std::string());
    }
    return items;
}

void annotateDateTimeTriggers(const BarContext& context, std::vector<CandidateItem>& items) {
    const Composition& composition = context.composition;
    if (context.hasHeldSegments() || !composition.state.isNormal() || composition.pendingInitialTap ||
        composition.syllables.empty() || items.empty()) {
        return;
    }
    for (auto& item : items) {
        if (item.expandableChoiceGroup || size_t(item.consumedSyllableCount) != composition.syllables.size()) continue;
        const auto& t = item.track;
        if (!t.is<CandidateTrack::ATrack>() && !t.is<CandidateTrack::Abbreviation>() &&
            !t.is<CandidateTrack::LearnedCode>()) {
            continue;
        }
        const auto category = categoryForTriggerWord(item.text);
        if (!category) continue;
        // Counts all default formats, so five give "+5": the trigger word is not itself one of the
        // choices, unlike a folded emoji, whose badge leaves out the one shown.
        item.auxBadge = "+" + std::to_string(defaultFormats(*category).size());
        item.expandableChoiceGroup =
            *category == DateTimeFormatCategory::date ? CandidateChoiceGroup::date : CandidateChoiceGroup::time;
        // The item now opens a list, so pair offsets and an AI action set earlier are dropped.
        item.abbreviationPairOffsets.reset();
        item.aiAction.reset();
    }
}

}  // namespace pinloom::bar
