/*
 * Checks the text that format() gives for the formats of both categories, and the lookups between
 * identifiers, badges, titles, trigger words and categories. Each rendering gets an instant in
 * Unix seconds, a calendar and a zone as separate arguments, and the expected texts hold only if
 * the zone argument wins over the calendar's own. The helpers build zones and calendars through
 * ICU, and instant() turns a wall-clock time into the seconds that format() takes. All instants
 * are fixed, so no result depends on the day the tests run.
 */
#include "PinloomCore/model/DateTimeFormatID.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

using namespace pinloom;

namespace {

constexpr double newYear2024 = 1704067200.0;  // 2024-01-01T00:00:00Z, a Monday

// ICU answers an ID it doesn't know with a substitute zone, not null, so the ID is read back and
// compared. A misspelt zone then fails here by name instead of showing up later as a puzzling
// offset.
std::unique_ptr<icu::TimeZone> zone(const char* id) {
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    icu::UnicodeString back;
    EXPECT_EQ(tz->getID(back), icu::UnicodeString::fromUTF8(id)) << "unknown zone " << id;
    return tz;
}

// A Gregorian calendar deliberately set to a zone no test asks for, so a formatter that reads the
// calendar's own zone instead of the given one shows up in every expectation.
std::unique_ptr<icu::Calendar> gregorian() {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the raw zone pointer and deletes it, hence release().
    auto cal = std::make_unique<icu::GregorianCalendar>(zone("Pacific/Honolulu").release(), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return cal;
}

// The instant of a wall-clock time in a zone, as that calendar reads it.
double instant(int year, int month, int day, int hour, int minute, const char* zoneID) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(zone(zoneID).release(), status);
    // The constructor fills the fields with the current time, and set() below leaves the
    // milliseconds alone. Without clear() the result would carry a stray fraction of a second.
    cal.clear();
    // ICU counts months from 0, so June goes in as 5.
    cal.set(year, month - 1, day, hour, minute, 0);
    double ms = cal.getTime(status);
    EXPECT_TRUE(U_SUCCESS(status));
    return ms / 1000.0;
}

// Renders the whole default list in its own order, so one expectation checks both the order of the
// formats and their texts.
std::vector<std::string> texts(DateTimeFormatCategory category, double at, const char* zoneID) {
    auto cal = gregorian();
    auto tz = zone(zoneID);
    std::vector<std::string> out;
    for (auto f : defaultFormats(category)) out.push_back(format(f, at, *cal, *tz));
    return out;
}

}  // namespace

TEST(DateTimeFormat, listsOfBothCategoriesAtNewYear) {
    using V = std::vector<std::string>;
    // Shanghai is 8 hours ahead, so midnight UTC reads 08:00 on the same Monday. The date-and-time
    // text ends this list and is also third in the time list, as one format belongs to both.
    EXPECT_EQ(texts(DateTimeFormatCategory::date, newYear2024, "Asia/Shanghai"),
              (V{"2024-01-01", "20240101", "2024/01/01", "2024年1月1日", "2024-01-01 星期一", "2024-01-01 08:00:00"}));
    EXPECT_EQ(
        texts(DateTimeFormatCategory::time, newYear2024, "Asia/Shanghai"),
        (V{"08:00:00", "08:00", "2024-01-01 08:00:00", "2024-01-01T08:00:00+08:00", "1704067200", "1704067200000"}));
    EXPECT_EQ(texts(DateTimeFormatCategory::date, newYear2024, "UTC"),
              (V{"2024-01-01", "20240101", "2024/01/01", "2024年1月1日", "2024-01-01 星期一", "2024-01-01 00:00:00"}));
    // With no offset the ISO 8601 text ends in Z, not +00:00.
    EXPECT_EQ(texts(DateTimeFormatCategory::time, newYear2024, "UTC"),
              (V{"00:00:00", "00:00", "2024-01-01 00:00:00", "2024-01-01T00:00:00Z", "1704067200", "1704067200000"}));
    // Half an hour behind the hour and on the previous day: a Sunday, the first weekday name.
    EXPECT_EQ(
        texts(DateTimeFormatCategory::date, newYear2024, "America/St_Johns"),
        (V{"2023-12-31", "20231231", "2023/12/31", "2023年12月31日", "2023-12-31 星期日", "2023-12-31 20:30:00"}));
}

TEST(DateTimeFormat, fieldsPaddingAndOffsets) {
    auto cal = gregorian();
    struct Case {
        DateTimeFormatID format;
        double at;
        const char* zone;
        std::string text;
    };
    // ISO, compact and slash dates go with a padded year where it is short (987 gives 0987, 5
    // gives 0005), the Chinese form pads nothing, and a five-digit year is written in full.
    const Case cases[] = {
        {DateTimeFormatID::dateISO, instant(987, 6, 15, 12, 0, "UTC"), "UTC", "0987-06-15"},
        {DateTimeFormatID::dateCompact, instant(5, 3, 9, 12, 0, "UTC"), "UTC", "00050309"},
        {DateTimeFormatID::dateChinese, instant(5, 3, 9, 12, 0, "UTC"), "UTC", "5年3月9日"},
        {DateTimeFormatID::dateSlash, instant(12345, 11, 30, 12, 0, "UTC"), "UTC", "12345/11/30"},
        {DateTimeFormatID::dateTimeISO8601, newYear2024, "America/St_Johns", "2023-12-31T20:30:00-03:30"},
        {DateTimeFormatID::dateTimeISO8601, newYear2024, "Asia/Kathmandu", "2024-01-01T05:45:00+05:45"},
        // Summer time counts in the offset.
        {DateTimeFormatID::dateTimeISO8601, instant(2024, 7, 1, 9, 5, "Europe/Berlin"), "Europe/Berlin",
         "2024-07-01T09:05:00+02:00"},
        {DateTimeFormatID::timeHMS, instant(2024, 7, 1, 21, 7, "Asia/Shanghai") + 3, "Asia/Shanghai", "21:07:03"},
        {DateTimeFormatID::timeHM, newYear2024 + 0.999, "UTC", "00:00"},
        {DateTimeFormatID::timeUnixSeconds, -1.5, "UTC", "-1"},
        {DateTimeFormatID::timeUnixSeconds, 1704067200.99, "UTC", "1704067200"},
        {DateTimeFormatID::timeUnixMillis, -1.5, "UTC", "-1500"},
        {DateTimeFormatID::timeUnixMillis, 1704067200.1239, "UTC", "1704067200123"},
        // Times no clock gives: no wrap-around, no garbage fields.
        {DateTimeFormatID::timeUnixMillis, 1e300, "UTC", "9223372036854775807"},
        {DateTimeFormatID::timeUnixSeconds, -1e300, "UTC", "-9223372036854775808"},
        {DateTimeFormatID::dateTimeISO8601, std::nan(""), "Asia/Shanghai", "1970-01-01T00:00:00Z"},
    };
    // Unix texts cut fractions toward zero: -1.5 gives -1, not -2, and .1239 seconds gives 123
    // milliseconds. Values beyond 64 bits stop at the nearest limit, and NaN reads as the epoch in
    // UTC even though Shanghai is asked for.
    for (const auto& c : cases) {
        auto tz = zone(c.zone);
        EXPECT_EQ(format(c.format, c.at, *cal, *tz), c.text) << rawValue(c.format) << " in " << c.zone;
    }
}

// The offset is cut to +08:05, so the text names an instant 43 seconds later than the one
// formatted.
TEST(DateTimeFormat, offsetSecondsAreDropped) {
    // Before 1901 Shanghai kept local mean time, 8:05:43 ahead of GMT.
    auto cal = gregorian();
    auto tz = zone("Asia/Shanghai");
    EXPECT_EQ(format(DateTimeFormatID::dateTimeISO8601, instant(1890, 1, 1, 0, 0, "Asia/Shanghai"), *cal, *tz),
              "1890-01-01T00:00:00+08:05");
}

TEST(DateTimeFormat, identifiersCategoriesAndTriggers) {
    for (auto f : allDateTimeFormatIDs) EXPECT_EQ(dateTimeFormatID(rawValue(f)), f);
    // Identifiers match exactly: a different letter case or a trailing space finds nothing.
    EXPECT_EQ(dateTimeFormatID("time.unixsec"), std::nullopt);
    EXPECT_EQ(dateTimeFormatID("date.iso "), std::nullopt);
    EXPECT_EQ(badge(DateTimeFormatID::timeUnixSeconds), "秒");
    EXPECT_EQ(badge(DateTimeFormatID::timeUnixMillis), "毫秒");
    EXPECT_EQ(badge(DateTimeFormatID::dateTimeISO8601), std::nullopt);

    EXPECT_EQ(categoryForTriggerWord("今天"), DateTimeFormatCategory::date);
    EXPECT_EQ(categoryForTriggerWord("时间"), DateTimeFormatCategory::time);
    EXPECT_EQ(categoryForTriggerWord("今天 "), std::nullopt);
    // The title of the date category is not itself a trigger word, while the title of the time
    // category is.
    EXPECT_EQ(categoryForTriggerWord("日期"), std::nullopt);
    EXPECT_EQ(title(DateTimeFormatCategory::date), "日期");
    EXPECT_EQ(title(DateTimeFormatCategory::time), "时间");
    EXPECT_EQ(dateTimeFormatCategory("time"), DateTimeFormatCategory::time);
    EXPECT_EQ(dateTimeFormatCategory("Time"), std::nullopt);
}
