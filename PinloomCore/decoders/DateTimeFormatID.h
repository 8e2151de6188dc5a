// The date and time formats a date/time candidate can carry, with their stable raw values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pinloom {

// Maps each date/time format to a fixed text and back. rawValue turns an enumerator into its text
// through a switch, and dateTimeFormatID finds the enumerator by running that same switch over
// allDateTimeFormatIDs, so the two directions cannot disagree. A new format needs an enumerator,
// an array entry and a case; without the array entry its text is never found again.
enum class DateTimeFormatID {
    dateIso,
    dateCompact,
    dateSlash,
    dateChinese,
    dateWeekday,
    datetimeStandard,
    timeHms,
    timeHm,
    datetimeIso8601,
    timeUnixSec,
    timeUnixMs,
};

// Every format in declaration order.
inline constexpr std::array<DateTimeFormatID, 11> allDateTimeFormatIDs = {
    DateTimeFormatID::dateIso,          DateTimeFormatID::dateCompact, DateTimeFormatID::dateSlash,
    DateTimeFormatID::dateChinese,      DateTimeFormatID::dateWeekday, DateTimeFormatID::datetimeStandard,
    DateTimeFormatID::timeHms,          DateTimeFormatID::timeHm,      DateTimeFormatID::datetimeIso8601,
    DateTimeFormatID::timeUnixSec,      DateTimeFormatID::timeUnixMs,
};

constexpr std::string_view rawValue(DateTimeFormatID id) {
    switch (id) {
        case DateTimeFormatID::dateIso: return "date.iso";
        case DateTimeFormatID::dateCompact: return "date.compact";
        case DateTimeFormatID::dateSlash: return "date.slash";
        case DateTimeFormatID::dateChinese: return "date.chinese";
        case DateTimeFormatID::dateWeekday: return "date.weekday";
        case DateTimeFormatID::datetimeStandard: return "datetime.standard";
        case DateTimeFormatID::timeHms: return "time.hms";
        case DateTimeFormatID::timeHm: return "time.hm";
        case DateTimeFormatID::datetimeIso8601: return "datetime.iso8601";
        case DateTimeFormatID::timeUnixSec: return "time.unixSec";
        case DateTimeFormatID::timeUnixMs: return "time.unixMs";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "";
}

// The format whose raw value is exactly `raw`, else nothing.
constexpr std::optional<DateTimeFormatID> dateTimeFormatID(std::string_view raw) {
    // The whole text must match, case included: "time.hm" gives timeHm, not timeHms, and an empty
    // text gives nothing.
    for (auto id : allDateTimeFormatIDs)
        if (rawValue(id) == raw) return id;
    return std::nullopt;
}

}  // namespace pinloom
