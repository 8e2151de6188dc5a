// The current date or time in each format, for the date and time choice lists, and the marking of
// the trigger words after which the bar offers those lists.
#pragma once

#include <vector>

#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
class TimeZone;
U_NAMESPACE_END

namespace pinloom::bar {

// The "datetime:" items of the date or time group at `now`, most used format first, each covering
// `syllableCount` syllables; empty for any other group.
std::vector<CandidateItem> rankedDateTimeChoices(CandidateChoiceGroup group, const DateTimeFormatUsageProfile& usage,
                                                 double now, const icu::Calendar& calendar,
                                                 const icu::TimeZone& timeZone, int syllableCount);

// Marks the whole-input trigger words with the folded date or time group they open; only in the
// normal state with complete syllables, no pending key and no held segment.
void annotateDateTimeTriggers(const BarContext& context, std::vector<CandidateItem>& items);

}  // namespace pinloom::bar
