/*
 * Checks how a correction is detected from an original and an edited text, how rules are applied
 * to a text, and how rules are loaded from disk. The detection and application tests are plain
 * calls on strings. The loading tests share a fixture that lays JSON caches and queued reviews
 * into a temporary directory, after which the loader is given only the locations built from it.
 * Most rules come from pinned(), and a test changes one field of the result where it needs a rule
 * that is not active.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "PinloomVoice/correction/VoiceCorrection.h"
#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "platform/Unicode.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

using VoiceCorrectionDetector::CorrectionPair;
using VoiceCorrectionDetector::detect;

// The texts are borrowed pointers, so strings passed through c_str() must outlive the table;
// nullopt means that no pair may be reported.
struct DetectCase {
    const char* original;
    const char* edited;
    std::optional<CorrectionPair> expected;
};

TEST(CorrectionDetect, examples) {
    // Each pair differs only in its last letter, yet the whole run of letters is the changed word:
    // 24 letters are still accepted, 25 are not.
    const std::string latin24(24, 'a'), latin24b = std::string(23, 'a') + "b";
    const std::string latin25(25, 'a'), latin25b = std::string(24, 'a') + "b";
    const std::vector<DetectCase> cases = {
        {"他是好人", "他是豪人", CorrectionPair{"好人", "豪人"}},
        {"今天天气", "今天天汽", CorrectionPair{"天天气", "天天汽"}},
        {"open githib now", "open github now", CorrectionPair{"githib", "github"}},
        {"I use type script", "I use TypeScript", std::nullopt},
        {"今天天气很好", "今天天气", std::nullopt},  // only deleted
        {"今天天气", "今天天气很好", std::nullopt},  // only added
        {"", "今天", std::nullopt},
        {"今天", "", std::nullopt},
        {"今天", "今天", std::nullopt},
        {"一二三四五六七八九", "壹贰叁肆伍陆柒捌玖", std::nullopt},  // nine Chinese characters
        {"一二三四五六七八", "壹贰叁肆伍陆柒捌", CorrectionPair{"一二三四五六七八", "壹贰叁肆伍陆柒捌"}},
        {latin24.c_str(), latin24b.c_str(), CorrectionPair{latin24, latin24b}},
        {latin25.c_str(), latin25b.c_str(), std::nullopt},
        {"你好，世界", "你好。世界", std::nullopt},  // punctuation only
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.original, c.edited), c.expected) << c.original << " → " << c.edited;
}

TEST(CorrectionDetect, randomEditsNeverBreakTheLimits) {
    // The fixed seed makes the 2000 rounds repeat exactly, so a failing round can be reproduced.
    std::mt19937 random(7);
    // Multi-byte characters and an emoji of two code points are mixed in, because the limits below
    // count graphemes and not bytes.
    const std::vector<std::string> alphabet = {"a", "b", "天", "气", "的", " ", "，", "é", "👍🏽", "\n", "Z"};
    for (int round = 0; round < 2000; ++round) {
        std::string a, b;
        for (int i = random() % 10; i > 0; --i) a += alphabet[random() % alphabet.size()];
        b = a;
        // b is a with up to two parts put in front and at most one behind, so the limits are
        // checked only in rounds where a pair comes back.
        for (int i = random() % 3; i > 0; --i) b.insert(0, alphabet[random() % alphabet.size()]);
        if (!b.empty() && random() % 2) b += alphabet[random() % alphabet.size()];
        if (const auto pair = detect(a, b)) {
            EXPECT_NE(pair->wrongText, pair->correctedText);
            EXPECT_GE(unicode::graphemeCount(pair->wrongText), 2u);
            EXPECT_LE(unicode::graphemeCount(pair->correctedText), 24u);
        }
    }
}

TEST(CorrectionSoundKey, replacementsInOrder) {
    // The key drops case and merges similar sounds: "Shao" loses its h and its ao becomes o,
    // "Zhang's" also loses the apostrophe, ph becomes f and the c of "cat" becomes k.
    EXPECT_EQ(VoiceCorrectionDetector::soundKey("Shao"), "so");
    EXPECT_EQ(VoiceCorrectionDetector::soundKey("Zhang's"), "zangs");
    EXPECT_EQ(VoiceCorrectionDetector::soundKey("Phone"), "fone");
    EXPECT_EQ(VoiceCorrectionDetector::soundKey("cat"), "kat");
}

// The values are positional: swapping members of the same type in VoiceCorrectionRule would still
// compile and change what the tests set up.
VoiceCorrectionRule pinned(std::string wrong, std::string corrected) {
    return {std::move(wrong), std::move(corrected), 2, true, false, 100, std::nullopt};
}

TEST(CorrectionApply, longerRulesFirstAndWholeAsciiWordsOnly) {
    // The shorter rule stands first in the list, yet "github" must come out as "GitHub" and not as
    // "Github".
    const std::vector<VoiceCorrectionRule> rules = {pinned("git", "Git"), pinned("github", "GitHub")};
    const auto result = VoiceCorrectionApplier::apply("git and github", rules);
    EXPECT_EQ(result.text, "Git and GitHub");
    ASSERT_EQ(result.appliedRules.size(), 2u);
    EXPECT_EQ(result.appliedRules[0].wrongText, "git");
    EXPECT_EQ(result.appliedRules[1].wrongText, "github");
    // "digit" has a letter before the match and "gitx" has one after it, so both edges of the word
    // are tested.
    EXPECT_EQ(VoiceCorrectionApplier::apply("digit", rules).text, "digit");
    EXPECT_TRUE(VoiceCorrectionApplier::apply("digit", rules).appliedRules.empty());
    EXPECT_EQ(VoiceCorrectionApplier::apply("gitx", rules).text, "gitx");
}

TEST(CorrectionApply, chineseRulesApplyInsideChineseText) {
    // The match has Chinese characters directly on both sides; the whole-word condition for ASCII
    // must not block it.
    const auto result = VoiceCorrectionApplier::apply("我觉得陈光记很好用", {pinned("陈光记", "晨光集")});
    EXPECT_EQ(result.text, "我觉得晨光集很好用");
    EXPECT_EQ(result.appliedRules.size(), 1u);
}

TEST(CorrectionApply, rulesThatFailTheirTestsAreNeverApplied) {
    auto unpinned = pinned("错字", "对字");
    unpinned.isPinned = false;
    auto deleted = pinned("错字", "对字");
    deleted.isDeleted = true;
    // In order: not pinned, deleted, a single character, 25 characters, digits only, a space
    // inside, and both sides equal.
    const std::vector<VoiceCorrectionRule> skipped = {
        unpinned,
        deleted,
        pinned("错", "对"),
        pinned(std::string(25, 'x'), "y1"),
        pinned("12", "34"),
        pinned("a b", "ab"),
        pinned("错字", "错字"),
    };
    for (const auto& rule : skipped) {
        // The text contains every wrong text listed, so for all but the last rule, whose sides are
        // equal, an unchanged result shows that the rule was refused and did not merely find
        // nothing.
        const std::string text = "这是错字错和 a b 12 " + std::string(25, 'x');
        EXPECT_EQ(VoiceCorrectionApplier::apply(text, {rule}).text, text) << rule.wrongText;
    }
}

TEST(CorrectionApply, canonicallyEqualTextMatches) {
    // "é" typed as e + combining acute still matches a rule written with the composed letter.
    const auto result = VoiceCorrectionApplier::apply("un cafe\u0301 noir", {pinned("café", "Kaffee")});
    EXPECT_EQ(result.text, "un Kaffee noir");
}

class CorrectionSuggestions : public ::testing::Test {
protected:
    void SetUp() override { testing::processRuntimeDirectory(); }
    void writeFile(const std::string& name, const nlohmann::ordered_json& value) {
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the loader opens it.
        std::ofstream(dir.at(name)) << value.dump();
    }
    void queueReview(const VoiceFeedback& feedback) {
        VoiceLearningQueue(locations).append(VoiceLearningEvent{VoiceLearningEvent::Review{feedback}}, false);
    }
    std::vector<std::string> names() const { return dir.names(); }

    // Must stay ahead of locations, which is built from it: members are initialised in declaration
    // order.
    testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
};

TEST_F(CorrectionSuggestions, emptyQueueGivesTheCacheUnchanged) {
    // The second rule is not pinned and still has to come back, unlike in loadCachedRules, which
    // returns only active rules.
    const std::vector<VoiceCorrectionRule> cached = {pinned("陈光记", "晨光集"),
                                                     {"githib", "github", 1, false, false, 5, std::nullopt}};
    writeFile("voice_suggestions.json", cached);
    EXPECT_EQ(VoiceCorrectionApplier::loadSuggestions(locations), cached);
    // Valid JSON of the wrong shape gives an empty list and no exception.
    writeFile("voice_suggestions.json", nlohmann::json{{"not", "a list"}});
    EXPECT_TRUE(VoiceCorrectionApplier::loadSuggestions(locations).empty());
}

TEST_F(CorrectionSuggestions, queuedReviewsAreLaidOverAndNothingIsWritten) {
    writeFile("voice_suggestions.json",
              std::vector<VoiceCorrectionRule>{pinned("陈光记", "晨光集"),
                                               {"好人", "豪人", 2, false, false, 5, std::nullopt}});
    writeFile("voice_learned_hotwords.json", nlohmann::json{{"deletedRules", {"删掉"}}});
    const auto id = platform::Uuid::random();
    // An older state of the same review is replaced by the newer one.
    queueReview({id, 10, {{"旧的", "新的"}}, {}, {}});
    // Expected by hand: 陈光记 loses its pin, 好人 gains one through the approval, 删掉 is dropped
    // because it is listed under deletedRules, and githib is new. Two cached rules plus one make
    // three.
    queueReview({id,
                 20,
                 {{"好人", "豪人"}, {"删掉", "留下"}, {"githib", "github"}},
                 {{"陈光记", "晨光集"}},
                 {{"好人", "豪人"}}});
    // Taken after the queueing and before the load, so a difference found later can only come from
    // the load.
    const auto before = std::filesystem::last_write_time(dir.path / "voice_suggestions.json");
    // A directory iterator can be walked only once, so the count after the load starts from a new
    // one.
    const auto queued = std::filesystem::directory_iterator(dir.path / "voice_learning.queue");
    const size_t queuedCount = std::distance(queued, std::filesystem::directory_iterator());

    const auto rules = VoiceCorrectionApplier::loadSuggestions(locations);
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].wrongText, "陈光记");
    EXPECT_FALSE(rules[0].isPinned);  // the review undid it
    EXPECT_TRUE(rules[1].isPinned);  // approved again
    EXPECT_EQ(rules[2].wrongText, "githib");
    EXPECT_EQ(rules[2].confirmations, 1);
    EXPECT_FALSE(rules[2].isPinned);

    EXPECT_EQ(std::filesystem::last_write_time(dir.path / "voice_suggestions.json"), before);
    EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(dir.path / "voice_learning.queue"),
                                   std::filesystem::directory_iterator())),
              queuedCount);
    // Comparing the full list also catches a new file that the loader might leave behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"voice_learned_hotwords.json", "voice_learning.queue",
                                                 "voice_suggestions.json"}));
}

TEST_F(CorrectionSuggestions, takenOverRuleIsUnpinnedAndCachedRulesKeepOnlyActiveOnes) {
    writeFile("voice_suggestions.json", std::vector<VoiceCorrectionRule>{pinned("好人", "豪人")});
    // The review gives the same wrong text another correction. The new correction replaces the
    // cached one in a single rule, and neither the old pin nor the approval in the review makes it
    // pinned.
    queueReview({platform::Uuid::random(), 30, {{"好人", "浩人"}}, {}, {{"好人", "浩人"}}});
    const auto rules = VoiceCorrectionApplier::loadSuggestions(locations);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].correctedText, "浩人");
    EXPECT_FALSE(rules[0].isPinned);

    auto off = pinned("ab", "cd");
    off.isPinned = false;
    writeFile("voice_corrections.json", std::vector<VoiceCorrectionRule>{off, pinned("好人", "豪人")});
    const auto active = VoiceCorrectionApplier::loadCachedRules(dir.at("voice_corrections.json"));
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].wrongText, "好人");
    // A missing file counts as an empty list.
    EXPECT_TRUE(VoiceCorrectionApplier::loadCachedRules(dir.at("missing.json")).empty());
}

}  // namespace
}  // namespace pinloom
