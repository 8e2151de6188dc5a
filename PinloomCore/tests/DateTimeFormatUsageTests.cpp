/*
 * Checks how picks of a format are counted, scored, ordered and kept on disk. A profile maps
 * format identifiers to a count, a decayed count and a last use; recordSelection() updates a
 * record, score() weighs it at a given time, and orderedFormats() sorts a category's default list
 * by that score. toJSON() and fromJSON() carry the profile to and from text, and the store saves
 * and loads it as a file. Times are passed in as Unix seconds, so decay is tested without waiting
 * or replacing a clock.
 */
#include "PinloomCore/sources/DateTimeFormatUsage.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/tests/TestSupport.h"

using namespace pinloom;
namespace fs = std::filesystem;

namespace {

using F = DateTimeFormatID;
constexpr double day = 86400.0;
// 2024-01-01T00:00:00Z, the same instant as the 1704067200 in the JSON texts below.
constexpr double t0 = 1704067200.0;

using pinloom::testing::TempDir;

void writeText(const fs::path& p, std::string_view text) { platform::writeFileAtomically(p.string(), text); }

}  // namespace

TEST(DateTimeFormatUsage, scoresDecayWithTwoHalfLives) {
    DateTimeFormatUsageProfile p;
    // A format with no record scores 0 and is not an error.
    EXPECT_EQ(p.score(F::timeHM, t0), 0.0);
    p.recordSelection(F::timeHM, t0);
    EXPECT_EQ(p.records.at("time.hm"), (DateTimeFormatUsageRecord{1, 1.0, t0}));
    // The score is the decayed count, halved every 14 days, plus a bonus of 0.35, halved every
    // day. Right after one pick that is 1 + 0.35; a day later about 0.952 + 0.175 = 1.127; after
    // 14 days the bonus has all but gone and 0.5 remains.
    EXPECT_DOUBLE_EQ(p.score(F::timeHM, t0), 1.35);
    EXPECT_NEAR(p.score(F::timeHM, t0 + day), std::exp2(-1.0 / 14) + 0.175, 1e-12);
    EXPECT_NEAR(p.score(F::timeHM, t0 + 14 * day), 0.5 + 0.35 * std::exp2(-14.0), 1e-12);
    // A clock behind the last pick counts no time as passed.
    EXPECT_DOUBLE_EQ(p.score(F::timeHM, t0 - day), 1.35);

    // A second pick 14 days on halves the first; a pick from a clock that went back adds exactly 1
    // and keeps the later last use.
    p.recordSelection(F::timeHM, t0 + 14 * day);
    EXPECT_EQ(p.records.at("time.hm"), (DateTimeFormatUsageRecord{2, 1.5, t0 + 14 * day}));
    p.recordSelection(F::timeHM, t0);
    EXPECT_EQ(p.records.at("time.hm"), (DateTimeFormatUsageRecord{3, 2.5, t0 + 14 * day}));
}

TEST(DateTimeFormatUsage, recordsWithoutHistoryRestartTheFrequency) {
    struct Case {
        DateTimeFormatUsageRecord before;
        DateTimeFormatUsageRecord after;
    };
    // A count of 0 or less, or a last use of 0, makes the old decayed count worthless, so 7.0 is
    // replaced by 1.0 while the count still goes up by one. A last use in the future is kept and
    // its count does not decay: 7 + 1 = 8. A count at the 64-bit maximum stays there, but the
    // decayed count goes on growing.
    const Case cases[] = {
        {{0, 7.0, t0 - day}, {1, 1.0, t0}},  // count 0
        {{-3, 7.0, t0 - day}, {-2, 1.0, t0}},  // negative count
        {{4, 7.0, 0.0}, {5, 1.0, t0}},  // last use unknown
        {{4, 7.0, t0 + day}, {5, 8.0, t0 + day}},  // last use in the future
        {{std::numeric_limits<int64_t>::max(), 2.0, t0}, {std::numeric_limits<int64_t>::max(), 3.0, t0}},
    };
    for (const auto& c : cases) {
        DateTimeFormatUsageProfile p;
        // The record is set directly in the map, because these states stand for what a file may
        // hold and not for what a run of picks leads to.
        p.records["time.hms"] = c.before;
        p.recordSelection(F::timeHMS, t0);
        EXPECT_EQ(p.records.at("time.hms"), c.after) << c.before.count;
    }
}

TEST(DateTimeFormatUsage, orderingByScoreThenRecencyThenDefaultOrder) {
    using Records = std::map<std::string, DateTimeFormatUsageRecord>;
    struct Case {
        const char* name;
        DateTimeFormatCategory category;
        Records records;
        std::vector<F> expected;
    };
    // In the date case, weekday scores about 3 * 0.952 + 0.175 = 3.03 against 1.35 for slash, and
    // the time.hms record plays no part because that format is not in the list. In the near-tie
    // case time.hm scores higher by roughly 1e-10 yet comes second, so differences that small must
    // count as equal and leave the choice to the last use.
    const Case cases[] = {
        {"no usage",
         DateTimeFormatCategory::time,
         {},
         {F::timeHMS, F::timeHM, F::dateTimeStandard, F::dateTimeISO8601, F::timeUnixSeconds, F::timeUnixMillis}},
        {"higher score first",
         DateTimeFormatCategory::date,
         {{"date.slash", {1, 1.0, t0}}, {"date.weekday", {3, 3.0, t0 - day}}, {"time.hms", {9, 9.0, t0}}},
         {F::dateWeekday, F::dateSlash, F::dateISO, F::dateCompact, F::dateChinese, F::dateTimeStandard}},
        {"equal scores go by the later last use",
         DateTimeFormatCategory::time,
         {{"time.unixMs", {1, 1.0, t0}}, {"time.hm", {1, 1.0 + 1e-10, t0 - 1e-6}}},
         {F::timeUnixMillis, F::timeHM, F::timeHMS, F::dateTimeStandard, F::dateTimeISO8601, F::timeUnixSeconds}},
        {"count 0 scores 0 but its last use breaks ties",
         DateTimeFormatCategory::time,
         {{"time.unixSec", {0, 5.0, t0 - day}}},
         {F::timeUnixSeconds, F::timeHMS, F::timeHM, F::dateTimeStandard, F::dateTimeISO8601, F::timeUnixMillis}},
        {"equal scores and last uses keep the default order",
         DateTimeFormatCategory::time,
         {{"time.unixMs", {2, 2.0, t0}}, {"datetime.standard", {2, 2.0, t0}}},
         {F::dateTimeStandard, F::timeUnixMillis, F::timeHMS, F::timeHM, F::dateTimeISO8601, F::timeUnixSeconds}},
        {"unknown keys are ignored",
         DateTimeFormatCategory::date,
         {{"date.future", {50, 50.0, t0}}},
         {F::dateISO, F::dateCompact, F::dateSlash, F::dateChinese, F::dateWeekday, F::dateTimeStandard}},
    };
    for (const auto& c : cases) {
        DateTimeFormatUsageProfile p{c.records};
        EXPECT_EQ(p.orderedFormats(c.category, t0), c.expected) << c.name;
    }
}

TEST(DateTimeFormatUsage, picksReorderTheList) {
    DateTimeFormatUsageProfile p;
    p.recordSelection(F::timeUnixMillis, t0 - 3 * day);
    p.recordSelection(F::timeUnixMillis, t0 - 2 * day);
    p.recordSelection(F::timeHM, t0 - 60);
    // The two older picks give about 1.952 * 0.906 + 0.088 = 1.86, more than the 1.35 of the pick
    // a minute ago.
    EXPECT_EQ(p.orderedFormats(DateTimeFormatCategory::time, t0),
              (std::vector<F>{F::timeUnixMillis, F::timeHM, F::timeHMS, F::dateTimeStandard, F::dateTimeISO8601,
                              F::timeUnixSeconds}));
    // A month later the recent single pick outweighs the two old ones.
    p.recordSelection(F::timeHM, t0 + 30 * day);
    // By now timeHM has 0.226 + 1 + 0.35, about 1.58, and timeUnixMillis has faded to about 0.40.
    EXPECT_EQ(p.orderedFormats(DateTimeFormatCategory::time, t0 + 30 * day).front(), F::timeHM);
    // The shared format ranks in the other category too.
    EXPECT_EQ(p.orderedFormats(DateTimeFormatCategory::date, t0).front(), F::dateISO);
    // Up to here no pick belongs to the date list, so it still starts with its default first
    // entry. This single pick moves the shared format ahead of it.
    p.recordSelection(F::dateTimeStandard, t0);
    EXPECT_EQ(p.orderedFormats(DateTimeFormatCategory::date, t0).front(), F::dateTimeStandard);
}

TEST(DateTimeFormatUsage, fileReadingIsStrictAndCountsSaturate) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        std::string text;
        std::optional<std::map<std::string, DateTimeFormatUsageRecord>> records;
    };
    // Unknown top-level keys and unknown record names are accepted, and the unknown records are
    // kept. Whole counts outside the 64-bit range are clamped to the nearest limit, but a
    // fraction, a string, a null or a missing field rejects the entire text, not just that record.
    // Trailing text, deep nesting even under an ignored key, and a key that is not UTF-8 are
    // rejected too.
    const Case cases[] = {
        {R"({"records":{}})", std::map<std::string, DateTimeFormatUsageRecord>{}},
        {R"({"records":{"time.hm":{"count":2,"decayedCount":1.5,"lastUsedAt":1704067200},"x.y":{"count":1,"decayedCount":1,"lastUsedAt":0.5}},"extra":1})",
         std::map<std::string, DateTimeFormatUsageRecord>{{"time.hm", {2, 1.5, t0}}, {"x.y", {1, 1.0, 0.5}}}},
        {R"({"records":{"time.hm":{"count":18446744073709551615,"decayedCount":1,"lastUsedAt":1}}})",
         std::map<std::string, DateTimeFormatUsageRecord>{{"time.hm", {max, 1.0, 1.0}}}},
        {R"({"records":{"time.hm":{"count":1e30,"decayedCount":1,"lastUsedAt":1}}})",
         std::map<std::string, DateTimeFormatUsageRecord>{{"time.hm", {max, 1.0, 1.0}}}},
        {R"({"records":{"time.hm":{"count":-1e30,"decayedCount":1,"lastUsedAt":1}}})",
         std::map<std::string, DateTimeFormatUsageRecord>{
             {"time.hm", {std::numeric_limits<int64_t>::min(), 1.0, 1.0}}}},
        {R"({"records":{"time.hm":{"count":1,"lastUsedAt":1}}})", std::nullopt},
        {R"({"records":{"time.hm":{"count":1.5,"decayedCount":1,"lastUsedAt":1}}})", std::nullopt},
        {R"({"records":{"time.hm":{"count":"1","decayedCount":1,"lastUsedAt":1}}})", std::nullopt},
        {R"({"records":{"time.hm":{"count":1,"decayedCount":null,"lastUsedAt":1}}})", std::nullopt},
        {R"({"records":{"time.hm":[1,1,1]}})", std::nullopt},
        {R"({"records":[]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"records":{}} trailing)", std::nullopt},
        {"", std::nullopt},
        {R"({"records":{},"extra":)" + std::string(64, '[') + std::string(64, ']') + "}", std::nullopt},
        {"{\"records\":{\"\xff\":{\"count\":1,\"decayedCount\":1,\"lastUsedAt\":1}}}", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = DateTimeFormatUsageProfile::fromJSON(c.text);
        // This has to stop the test on a mismatch, because the comparison below dereferences the
        // expected records whenever a profile was read.
        ASSERT_EQ(p.has_value(), c.records.has_value()) << c.text;
        if (p) {
            EXPECT_EQ(p->records, *c.records) << c.text;
        }
    }
}

TEST(DateTimeFormatUsage, encodingRoundTripsAndRefusesNonFiniteNumbers) {
    DateTimeFormatUsageProfile p;
    p.records["time.hm"] = {3, 2.25, t0 + 0.125};
    // A name that is no known format must survive the round trip, as must the largest count.
    p.records["date.future"] = {std::numeric_limits<int64_t>::max(), 1e300, 0.0};
    EXPECT_EQ(DateTimeFormatUsageProfile::fromJSON(p.toJSON()), p);
    EXPECT_EQ(DateTimeFormatUsageProfile{}.toJSON(), R"({"records":{}})");

    // JSON has no NaN. A null in its place would make fromJSON() reject the whole text, as the
    // null case above shows, so toJSON() has to throw.
    p.records["time.hms"] = {1, std::nan(""), t0};
    EXPECT_THROW(p.toJSON(), platform::PlatformError);
}

TEST(DateTimeFormatUsageStore, savesIntoNewFoldersAndLoadsBack) {
    TempDir dir;
    auto file = dir.path / "a" / "b" / "datetime_format_usage.json";
    DateTimeFormatUsageStore store(file.string());
    // A file that does not exist loads as an empty profile.
    EXPECT_EQ(store.load(), DateTimeFormatUsageProfile{});

    DateTimeFormatUsageProfile p;
    p.recordSelection(F::dateChinese, t0);
    store.save(p);
    EXPECT_EQ(store.load(), p);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The folder must hold nothing but the saved file, so no temporary of the atomic write is left
    // behind.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(file.parent_path()), {}), std::vector<fs::path>{file});
}

TEST(DateTimeFormatUsageStore, damagedFileReadsEmptyAndStaysUntilARealSave) {
    TempDir dir;
    auto file = dir.path / "datetime_format_usage.json";
    // The record lacks decayedCount, so the text is valid JSON but not a valid profile.
    const std::string damaged = R"({"records":{"time.hm":{"count":4,"lastUsedAt":1}}})";
    writeText(file, damaged);
    DateTimeFormatUsageStore store(file.string());

    EXPECT_EQ(store.load(), DateTimeFormatUsageProfile{});
    // Loading twice and then reading the raw text shows that load() neither repairs nor removes a
    // damaged file.
    EXPECT_EQ(store.load(), DateTimeFormatUsageProfile{});
    EXPECT_EQ(platform::readFileText(file.string()), damaged);

    // A save that fails leaves the damaged file as it was and says so.
    DateTimeFormatUsageProfile p = store.load();
    p.recordSelection(F::timeHM, t0);
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    // This must stay an EXPECT: an ASSERT would leave the test on failure before the next line,
    // and the forced write error would then hit later tests in the same process.
    EXPECT_THROW(store.save(p), platform::PlatformError);
    platform::setAtomicWriteFailureForTesting(0);
    EXPECT_EQ(platform::readFileText(file.string()), damaged);

    store.save(p);
    EXPECT_EQ(store.load(), p);
}

TEST(DateTimeFormatUsageStore, folderThatCannotBeMadeFailsTheSave) {
    TempDir dir;
    // A plain file where a parent folder is needed makes the save fail even for root, which a
    // folder without write permission would not.
    writeText(dir.path / "plain", "not a folder");
    DateTimeFormatUsageStore store((dir.path / "plain" / "datetime_format_usage.json").string());
    EXPECT_THROW(store.save(DateTimeFormatUsageProfile{}), platform::PlatformError);
    EXPECT_EQ(platform::readFileText((dir.path / "plain").string()), "not a folder");
}

// Seeded mutations of a valid file: the reader never crashes, and whatever it accepts survives a
// write and a second read unchanged.
TEST(DateTimeFormatUsageFuzz, mutatedFilesNeverBreakTheReader) {
    DateTimeFormatUsageProfile seedProfile;
    seedProfile.records["time.hm"] = {2, 1.5, t0};
    seedProfile.records["date.weekday"] = {7, 3.25, t0 - day};
    const std::string seed = seedProfile.toJSON();
    // JSON punctuation, digits and the letters of true, false and null keep many mutations close
    // to valid input. The last two bytes cannot stand alone in UTF-8.
    const std::string alphabet = "{}[]\":,0123456789.-+eE \\ntruefalsnl\xff\xc3";
    // The fixed seed keeps a failing round repeatable.
    std::mt19937 rng(20240101);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seed;
        int edits = 1 + static_cast<int>(rng() % 4);
        // Erasing can use up the text, and the modulo by its size below needs at least one byte.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = rng() % text.size();
            switch (rng() % 4) {
                case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
                case 1: text.erase(at, 1 + rng() % 3); break;
                case 2: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                case 3: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 8)); break;
            }
        }
        auto p = DateTimeFormatUsageProfile::fromJSON(text);
        if (!p) continue;
        ++accepted;
        std::string again;
        try {
            again = p->toJSON();
        } catch (const platform::PlatformError&) {
            // Refusing to write an accepted profile is allowed; writing one that reads back
            // differently is not.
            continue;
        }
        EXPECT_EQ(DateTimeFormatUsageProfile::fromJSON(again), p) << text;
        // The results are dropped on purpose: scoring and sorting only have to cope with whatever
        // numbers were accepted.
        for (auto f : defaultFormats(DateTimeFormatCategory::time)) (void)p->score(f, t0);
        (void)p->orderedFormats(DateTimeFormatCategory::date, t0);
    }
    // Without this the test would also pass if the reader turned every mutation down and the
    // checks above never ran.
    EXPECT_GT(accepted, 0);
}
