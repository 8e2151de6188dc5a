// The date and time formats a date/time candidate can carry, with their stable raw values, the two
// categories that the trigger words "今天" and "时间" open, and the text each format gives for an
// instant. The raw values key the usage records and travel in candidate tracks, so they never change.
// Everything here is a pure function of its arguments and safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
class TimeZone;
U_NAMESPACE_END

namespace pinloom {

enum class DateTimeFormatID {
    dateISO,
    dateCompact,
    dateSlash,
    dateChinese,
    dateWeekday,
    dateTimeStandard,
    timeHMS,
    timeHM,
    dateTimeISO8601,
    timeUnixSeconds,
    timeUnixMillis,
};

// Every format in declaration order.
inline constexpr std::array<DateTimeFormatID, 11> allDateTimeFormatIDs = {
    DateTimeFormatID::dateISO,         DateTimeFormatID::dateCompact,    DateTimeFormatID::dateSlash,
    DateTimeFormatID::dateChinese,     DateTimeFormatID::dateWeekday,    DateTimeFormatID::dateTimeStandard,
    DateTimeFormatID::timeHMS,         DateTimeFormatID::timeHM,         DateTimeFormatID::dateTimeISO8601,
    DateTimeFormatID::timeUnixSeconds, DateTimeFormatID::timeUnixMillis,
};

constexpr std::string_view rawValue(DateTimeFormatID id) {
    switch (id) {
        case DateTimeFormatID::dateISO: return "date.iso";
        case DateTimeFormatID::dateCompact: return "date.compact";
        case DateTimeFormatID::dateSlash: return "date.slash";
        case DateTimeFormatID::dateChinese: return "date.chinese";
        case DateTimeFormatID::dateWeekday: return "date.weekday";
        case DateTimeFormatID::dateTimeStandard: return "datetime.standard";
        case DateTimeFormatID::timeHMS: return "time.hms";
        case DateTimeFormatID::timeHM: return "time.hm";
        case DateTimeFormatID::dateTimeISO8601: return "datetime.iso8601";
        case DateTimeFormatID::timeUnixSeconds: return "time.unixSec";
        case DateTimeFormatID::timeUnixMillis: return "time.unixMs";
    }
    return "";
}

// The format whose raw value is exactly `raw`, else nothing.
constexpr std::optional<DateTimeFormatID> dateTimeFormatID(std::string_view raw) {
    for (auto id : allDateTimeFormatIDs)
        if (rawValue(id) == raw) return id;
    return std::nullopt;
}

// The small label shown beside a candidate of the format; only the two Unix forms have one.
constexpr std::optional<std::string_view> badge(DateTimeFormatID id) {
    switch (id) {
        case DateTimeFormatID::timeUnixSeconds: return "秒";
        case DateTimeFormatID::timeUnixMillis: return "毫秒";
        default: return std::nullopt;
    }
}

// The text of `id` for the instant `secondsSince1970`. Every form except the two Unix ones reads
// its fields from a copy of `calendar` set to `timeZone` (the copy's own zone is ignored); numbers
// are ASCII digits, the hour is on the 24-hour clock and weekdays are "星期日" … "星期六".
std::string format(DateTimeFormatID id, double secondsSince1970, const icu::Calendar& calendar,
                   const icu::TimeZone& timeZone);

enum class DateTimeFormatCategory {
    date,
    time,
};

inline constexpr std::array<DateTimeFormatCategory, 2> allDateTimeFormatCategories = {DateTimeFormatCategory::date,
                                                                                      DateTimeFormatCategory::time};

constexpr std::string_view rawValue(DateTimeFormatCategory category) {
    return category == DateTimeFormatCategory::date ? "date" : "time";
}

// The category whose raw value is exactly `raw`, else nothing.
constexpr std::optional<DateTimeFormatCategory> dateTimeFormatCategory(std::string_view raw) {
    for (auto c : allDateTimeFormatCategories)
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

constexpr std::string_view title(DateTimeFormatCategory category) {
    return category == DateTimeFormatCategory::date ? "日期" : "时间";
}

constexpr std::string_view triggerWord(DateTimeFormatCategory category) {
    return category == DateTimeFormatCategory::date ? "今天" : "时间";
}

// The category a typed word opens: exactly "今天" or "时间", nothing else (no trimming).
constexpr std::optional<DateTimeFormatCategory> categoryForTriggerWord(std::string_view word) {
    for (auto c : allDateTimeFormatCategories)
        if (triggerWord(c) == word) return c;
    return std::nullopt;
}

// The formats of a category in the order shown before any usage; `dateTimeStandard` is in both.
constexpr std::array<DateTimeFormatID, 6> defaultFormats(DateTimeFormatCategory category) {
    using F = DateTimeFormatID;
    if (category == DateTimeFormatCategory::date)
        return {F::dateISO, F::dateCompact, F::dateSlash, F::dateChinese, F::dateWeekday, F::dateTimeStandard};
    return {F::timeHMS, F::timeHM, F::dateTimeStandard, F::dateTimeISO8601, F::timeUnixSeconds, F::timeUnixMillis};
}

}  // namespace pinloom
