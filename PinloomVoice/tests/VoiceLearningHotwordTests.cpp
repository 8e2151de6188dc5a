/*
 * Checks the hotword catalog in two parts: the pure functions that rank words and hash a word
 * list, and the refresh that turns a word list into JSON caches plus a stamp file in a temporary
 * directory. The ranking tests pass the time as an argument. The refresh functions take none, so
 * the fixture swaps the shared clock for a manual one and puts a system clock back afterwards.
 * Expected results are read back from disk, and file times show whether a refresh wrote or left
 * things alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "PinloomVoice/learning/VoiceHotwordCatalog.h"
#include "platform/Clock.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

namespace catalog = VoiceHotwordCatalog;
constexpr double kNow = 1'800'000'000;

// Leaving learned out gives a word with no flag at all, which both the stamp and the score treat
// differently from an explicit false.
SyncableUserWord word(std::string pinyin, std::string text, uint64_t count, double lastUsedAt,
                      std::optional<bool> learned = std::nullopt) {
    return SyncableUserWord(pinyin, std::move(text), count, 0, lastUsedAt, std::nullopt, learned);
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two hex digits plus the terminating zero that snprintf writes.
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

TEST(VoiceLearningHotwords, stampOfTheCanonicalWordText) {
    EXPECT_EQ(hex(catalog::stamp({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const auto fixture =
        SyncableUserWord::withKey("ceui:测试", "ceui", "测试", 3, 0, 1.7e9, std::nullopt, std::nullopt);
    // A fixed digest pins the canonical text: a change in field order or number format would alter
    // it, and stamps stored earlier would no longer match.
    EXPECT_EQ(hex(catalog::stamp({fixture})), "e414a4dbf5e8de26d7b601d7eac38a534fc54293187e5a7101c9d420f02ca961");
    // The deletion time takes no part in the stamp, while the learned flag below does.
    auto deleted = fixture;
    deleted.deletedAt = 5;
    EXPECT_EQ(catalog::stamp({deleted}), catalog::stamp({fixture}));
    auto flagged = fixture;
    flagged.isLearned = false;
    EXPECT_NE(catalog::stamp({flagged}), catalog::stamp({fixture}));
}

TEST(VoiceLearningHotwords, scoringAndFiltering) {
    // One half-life in seconds. With equal counts of 3, recency alone orders three of the words:
    // 1.0, then 0.5, then the floor of 0.1 for a word never used. A last use in the future is
    // capped at 1.0.
    const double halfLife = catalog::recencyHalfLifeDays * 86400;
    const std::vector<SyncableUserWord> words = {
        word("ceui", "测试", 3, kNow - halfLife),  // r = 0.5
        word("vmgo", "中国", 3, kNow + 1000),  // r = 1.0
        word("ab", "从未", 3, 0),  // r = 0.1
        word("a", "一", 9, kNow),  // one character
        word("x", std::string(49, 'x'), 9, kNow),  // 49 characters
        word("y", std::string(48, 'y'), 9, kNow - 10),  // 48 characters
        word("zz", "  ", 9, kNow),
        word("bb", "零次", 0, kNow),
    };
    // Four of the eight words drop out: the single character, the 49 characters, the blank text
    // and the zero count. The 48-character word is still allowed and leads through its count of 9.
    const auto terms = catalog::extractTerms(words, nullptr, kNow, 1000);
    EXPECT_EQ(terms, (std::vector<std::string>{std::string(48, 'y'), "中国", "测试", "从未"}));
    EXPECT_EQ(catalog::extractTerms(words, nullptr, kNow, 2).size(), 2u);

    // Nearly equal scores are ordered by last use.
    const std::vector<SyncableUserWord> tie = {word("aa", "早用", 5, kNow - 100), word("bb", "晚用", 5, kNow - 99.9)};
    // The input lists the earlier use first, so input order alone would give the opposite result.
    EXPECT_EQ(catalog::extractTerms(tie, nullptr, kNow, 10), (std::vector<std::string>{"晚用", "早用"}));
    // An explicitly entered word outweighs a learned one.
    const std::vector<SyncableUserWord> flagged = {word("aa", "学到", 5, kNow), word("bb", "输入", 5, kNow, false)};
    // Count and last use are equal, so only the flag can decide.
    EXPECT_EQ(catalog::extractTerms(flagged, nullptr, kNow, 10).front(), "输入");
}

class VoiceLearningHotwordFiles : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::setShared(clock); }
    void TearDown() override { platform::Clock::setShared(std::make_shared<platform::SystemClock>()); }
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(kNow);
    // Must stay ahead of locations, which is initialised from its path.
    testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
};

TEST_F(VoiceLearningHotwordFiles, emptyWordsAndTheStampFile) {
    // An empty list on a first run still counts as a change, so every cache is written, just
    // without entries.
    catalog::refreshIfChanged({}, locations);
    EXPECT_EQ(readJson(dir.at("voice_hotwords.json")), nlohmann::json::array());
    EXPECT_EQ(readJson(dir.at("voice_links.json")), nlohmann::json::object());
    EXPECT_EQ(readJson(dir.at("voice_readings.json")), nlohmann::json::object());
    // The stamp is stored as the 32 raw digest bytes, not as 64 hex digits.
    EXPECT_EQ(std::filesystem::file_size(dir.at("voice_dictionary.sha256")), 32u);
}

TEST_F(VoiceLearningHotwordFiles, linksRecentReadingsAndNoRewriteForTheSameWords) {
    clock->setWall(platform::SystemClock().wallSeconds());  // the cache age is read from real file times
    // Hides the constant of the same name, so the ages below count from the real time just set on
    // the clock.
    const double kNow = clock->wallSeconds();
    // Only the first word gets a reading. The other two have a digit in the pinyin, and three
    // letters for two characters.
    std::vector<SyncableUserWord> words = {word("ceui", "测试", 3, kNow - 100), word("ab1c", "错读", 3, kNow - 50),
                                           word("abc", "短读", 3, kNow - 40)};
    for (int i = 0; i < 8; ++i) {
        const std::string follower = std::string("后") + std::to_string(i) + "字";
        // Counts fall from 10 to 3, which fixes the order of the links. The same followers also go
        // in as ordinary words with an older last use.
        words.push_back(SyncableUserWord(SyncableUserWord::bigramPinyin("前面"), follower, 10 - i, 0, kNow - 10));
        words.push_back(word("hz", follower, 1, kNow - 1000));
    }
    // A one-character preceding word gets no links, even with the highest count of all.
    words.push_back(SyncableUserWord(SyncableUserWord::bigramPinyin("前"), "后0字", 50, 0, kNow));
    catalog::refreshIfChanged(words, locations);
    const auto links = readJson(dir.at("voice_links.json"));
    ASSERT_TRUE(links.contains("前面"));
    // Eight followers were offered; the list is cut to the six best.
    EXPECT_EQ(links["前面"].size(), 6u);
    EXPECT_EQ(links["前面"][0], "后0字");
    EXPECT_FALSE(links.contains("前"));
    const auto readings = readJson(dir.at("voice_readings.json"));
    EXPECT_EQ(readings["测试"], "ceui");
    EXPECT_FALSE(readings.contains("错读"));
    EXPECT_FALSE(readings.contains("短读"));
    // The latest plain word leads, although the pairs were used later, so pairs do not count as
    // recent words. A word without a reading still does.
    EXPECT_EQ(readJson(dir.at("voice_recent.json"))[0], "短读");

    const auto before = std::filesystem::last_write_time(dir.at("voice_hotwords.json"));
    // Lets the file time move on, so that a rewrite would show. The reversed list then proves that
    // the stamp does not depend on word order.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::reverse(words.begin(), words.end());
    clock->advance(1);
    catalog::refreshIfChanged(words, locations);
    EXPECT_EQ(std::filesystem::last_write_time(dir.at("voice_hotwords.json")), before);

    std::stop_source stopped;
    stopped.request_stop();
    // Without a changed list the unchanged stamp alone would prevent the write, and the stop
    // request would go untested.
    words.push_back(word("xx", "新词", 1, kNow));
    catalog::refreshIfChanged(words, locations, stopped.get_token());
    EXPECT_EQ(std::filesystem::last_write_time(dir.at("voice_hotwords.json")), before);
}

TEST_F(VoiceLearningHotwordFiles, needsRefreshByAgeAndMissingFiles) {
    catalog::refreshIfChanged({}, locations);
    // Only this one cache is given a new date, so the age of the set is judged by it. Hours count
    // back from the manual clock's time.
    const auto setAge = [&](double hours) {
        // The file clock may have a different epoch from the system clock, so the time is
        // converted, not copied.
        const auto when = std::chrono::file_clock::from_sys(
            std::chrono::sys_time<std::chrono::duration<double>>(std::chrono::duration<double>(kNow - hours * 3600)));
        std::filesystem::last_write_time(dir.at("voice_recent.json"),
                                         std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(when));
    };
    setAge(23);
    EXPECT_FALSE(catalog::needsRefresh(locations));
    setAge(25);
    EXPECT_TRUE(catalog::needsRefresh(locations));
    // A file dated an hour ahead counts as stale; otherwise it would pass as fresh until the clock
    // caught up.
    setAge(-1);
    EXPECT_TRUE(catalog::needsRefresh(locations));
    // Back to a fresh age, so that only the missing file can ask for the refresh.
    setAge(1);
    std::filesystem::remove(dir.at("voice_links.json"));
    EXPECT_TRUE(catalog::needsRefresh(locations));
}

}  // namespace
}  // namespace pinloom
