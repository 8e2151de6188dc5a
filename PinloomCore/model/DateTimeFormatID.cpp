/*
 * Turns an instant in seconds since 1970 into the text of one format. The two Unix forms need only
 * the number and return before any calendar work; the others read their fields once through ICU
 * and join them with zero padding. When ICU fails or the time is not finite, default fields are
 * used, so text still comes back instead of an error.
 */
#include "PinloomCore/model/DateTimeFormatID.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

namespace pinloom {
namespace {

// Truncates toward zero; values beyond the 64-bit range (or not numbers) clamp instead of wrapping.
int64_t truncatedInt64(double value) {
    if (std::isnan(value)) return 0;
    // The largest int64_t has no exact double and would round up to 2^63, so the upper test uses
    // 2^63 itself with >=. The lower limit -2^63 is exact and still converts, hence the plain <.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (value >= limit) return std::numeric_limits<int64_t>::max();
    if (value < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// At least `width` digits: zeros go on the left of values that have fewer.
std::string padded(int32_t value, int width) {
    std::string digits = std::to_string(value);
    std::string zeros;
    int32_t bound = 10;
    // Adds one zero for each power of ten above the value: 7 at width 4 is below 10, 100 and 1000,
    // giving "0007".
    for (int w = 1; w < width; ++w, bound *= 10)
        if (value < bound) zeros += '0';
    return zeros + digits;
}

struct Fields {
    int32_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, weekday = 1;
};

Fields fieldsOf(double secondsSince1970, const icu::Calendar& calendar, const icu::TimeZone& timeZone) {
    Fields f;
    if (!std::isfinite(secondsSince1970)) return f;  // ICU reads garbage fields from a NaN time
    // Setting the zone and time changes a calendar, so this works on a clone and leaves the
    // caller's const object alone.
    std::unique_ptr<icu::Calendar> copy(calendar.clone());
    if (!copy) return f;
    copy->setTimeZone(timeZone);
    UErrorCode status = U_ZERO_ERROR;
    copy->setTime(secondsSince1970 * 1000.0, status);
    if (U_FAILURE(status)) return f;
    // Each field gets a fresh status, because ICU calls do nothing once handed a failed one. A
    // field that fails keeps its default while the rest are still read.
    auto field = [&](UCalendarDateFields which, int32_t& out, int32_t shift) {
        UErrorCode s = U_ZERO_ERROR;
        int32_t v = copy->get(which, s);
        if (U_SUCCESS(s)) out = v + shift;
    };
    field(UCAL_YEAR, f.year, 0);
    field(UCAL_MONTH, f.month, 1);  // ICU counts months from 0
    field(UCAL_DATE, f.day, 0);
    field(UCAL_HOUR_OF_DAY, f.hour, 0);
    field(UCAL_MINUTE, f.minute, 0);
    field(UCAL_SECOND, f.second, 0);
    field(UCAL_DAY_OF_WEEK, f.weekday, 0);
    return f;
}

std::string weekdayName(int32_t weekday) {
    static constexpr std::string_view names[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
    // ICU numbers Sunday as 1, so 7 becomes index 6, Saturday; the clamps keep the array access in
    // range.
    int32_t index = weekday - 1;
    if (index < 0) index = 0;
    if (index > 6) index = 6;
    return std::string(names[index]);
}

// "Z" for GMT, else ±hh:mm of the zone's offset at the instant; seconds of the offset are dropped.
std::string isoOffset(double secondsSince1970, const icu::TimeZone& timeZone) {
    int32_t rawOffset = 0, dstOffset = 0;
    if (!std::isfinite(secondsSince1970)) return "Z";
    UErrorCode status = U_ZERO_ERROR;
    timeZone.getOffset(secondsSince1970 * 1000.0, false, rawOffset, dstOffset, status);
    if (U_FAILURE(status)) rawOffset = dstOffset = 0;
    // ICU gives both offsets in milliseconds. For 19800000 in total this is 19800 seconds: 5
    // hours, with 1800 seconds left for 30 minutes, so "+05:30".
    int64_t seconds = (int64_t{rawOffset} + dstOffset) / 1000;
    // A zone other than GMT also gets "Z" while its total offset is zero.
    if (seconds == 0) return "Z";
    int64_t magnitude = std::llabs(seconds);
    return std::string(seconds > 0 ? "+" : "-") + padded(static_cast<int32_t>(magnitude / 3600), 2) + ":" +
           padded(static_cast<int32_t>(magnitude % 3600 / 60), 2);
}

}  // namespace

std::string format(DateTimeFormatID id, double secondsSince1970, const icu::Calendar& calendar,
                   const icu::TimeZone& timeZone) {
    if (id == DateTimeFormatID::timeUnixSeconds) return std::to_string(truncatedInt64(secondsSince1970));
    // Multiplying before truncating keeps the fraction: 1.5 seconds gives 1500 here but 1 in the
    // seconds form.
    if (id == DateTimeFormatID::timeUnixMillis) return std::to_string(truncatedInt64(secondsSince1970 * 1000.0));

    Fields f = fieldsOf(secondsSince1970, calendar, timeZone);
    std::string ymd = padded(f.year, 4) + "-" + padded(f.month, 2) + "-" + padded(f.day, 2);
    std::string hms = padded(f.hour, 2) + ":" + padded(f.minute, 2) + ":" + padded(f.second, 2);
    switch (id) {
        case DateTimeFormatID::dateISO: return ymd;
        case DateTimeFormatID::dateCompact: return padded(f.year, 4) + padded(f.month, 2) + padded(f.day, 2);
        case DateTimeFormatID::dateSlash: return padded(f.year, 4) + "/" + padded(f.month, 2) + "/" + padded(f.day, 2);
        case DateTimeFormatID::dateChinese:
            return std::to_string(f.year) + "年" + std::to_string(f.month) + "月" + std::to_string(f.day) + "日";
        case DateTimeFormatID::dateWeekday: return ymd + " " + weekdayName(f.weekday);
        case DateTimeFormatID::dateTimeStandard: return ymd + " " + hms;
        case DateTimeFormatID::timeHMS: return hms;
        case DateTimeFormatID::timeHM: return padded(f.hour, 2) + ":" + padded(f.minute, 2);
        case DateTimeFormatID::dateTimeISO8601: return ymd + "T" + hms + isoOffset(secondsSince1970, timeZone);
        // Both returned above; they are listed so that the switch names every format.
        case DateTimeFormatID::timeUnixSeconds:
        case DateTimeFormatID::timeUnixMillis: break;
    }
    return "";
}

}  // namespace pinloom
