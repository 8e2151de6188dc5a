/*
 * Checks the emoji lookup against a small fixture file, against files written on the spot and
 * against the built resources. The lookup reads from the folder named through CoreResources, which
 * is state shared by the whole process, so a test names its folder before it asks and names
 * another when it is done. A randomised test compares the search with a plain scan. Two short
 * tests cover the history syllable number and the closing partner of a bracket.
 */
#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/scheme/BracketPair.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/sources/EmojiSearch.h"
#include "platform/tests/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace pinloom;

namespace {

const std::string fixtureDir = std::string(PINLOOM_SOURCE_DIR) + "/PinloomCore/tests/data";

class EmojiSearchTest : public ::testing::Test {
protected:
    void SetUp() override { CoreResources::setDirectory(fixtureDir); }
    void TearDown() override { CoreResources::setDirectory(""); }
};

using Emoji = std::vector<std::string>;

struct ScratchFolder : pinloom::testing::TempDir {
    // Each call replaces the whole file. The temporary stream closes at the end of the statement,
    // so the text is on disk before the next lookup.
    void write(const std::string& text) const { std::ofstream(path / EmojiSearch::resourceFilename) << text; }
};

}  // namespace

TEST_F(EmojiSearchTest, queriesAgainstKeys) {
    struct Row {
        std::string query;
        // No value and an empty list are different answers: a query under two bytes is not looked
        // up at all, while "xy" is looked up and finds nothing.
        std::optional<EmojiSearch::Matches> expected;
    };
    using M = EmojiSearch::Matches;
    for (const Row& row : std::vector<Row>{
             {"a", std::nullopt},
             {"", std::nullopt},
             {"ab", M{{"😀", "😃"}, true}},
             {"abc", M{{"🍎", "🍏", "🍎"}, true}},  // exact key: its own line, duplicates kept
             {"xy", M{{}, false}},  // two bytes only name whole keys
             {"ac", M{{}, false}},  // a key line without emoji
             {"bcd", M{{"🍐", "🍎", "🍊", "🍋"}, false}},  // every key it begins, each emoji once
             {"bcdb", M{{"🍎", "🍊"}, true}},
             {"xyz", M{{"🎉", "🎈"}, true}},  // runs of spaces give no empty entries
             {"Ab", M{{"🅰"}, true}},
             {"AB", M{{}, false}},  // byte-exact: case matters
             {"aB", M{{}, false}},
             {"zz", M{{}, false}},  // past the last line
             {"00", M{{}, false}},  // before the first line
         }) {
        EXPECT_EQ(EmojiSearch::matches(row.query), row.expected) << row.query;
    }
}

TEST_F(EmojiSearchTest, missingOrEmptyFileIsAbsent) {
    ScratchFolder folder;
    CoreResources::setDirectory(folder.path.string());
    EXPECT_EQ(EmojiSearch::matches("ab"), std::nullopt);
    folder.write("");
    // The folder is named again after each write, although its path is the same, so that the next
    // lookup does not answer from the earlier state of the file.
    CoreResources::setDirectory(folder.path.string());
    EXPECT_EQ(EmojiSearch::matches("ab"), std::nullopt);
    folder.write("ab\t\xF0\x9F\x98 \xE2\x9C\x85\n");  // a truncated sequence is replaced
    CoreResources::setDirectory(folder.path.string());
    EXPECT_EQ(EmojiSearch::matches("ab"), (EmojiSearch::Matches{{"\uFFFD", "✅"}, true}));
}

// The binary search over byte positions must land on the first line at or after the query whatever
// the line lengths; a plain scan of the sorted keys is the reference.
TEST_F(EmojiSearchTest, searchAgreesWithAScanOverManyKeys) {
    // The fixed seed and plain remainders, instead of a library distribution, give the same keys
    // and queries on every run and platform.
    std::mt19937 random(7);
    std::set<std::string> keys;
    // The set drops repeated keys, so the loop runs until there are 400 different ones. It also
    // yields them in byte order, which the search needs in its file.
    while (keys.size() < 400) {
        std::string key;
        int length = 2 + int(random() % 5);
        for (int i = 0; i < length; ++i) key.push_back(char('a' + random() % 4));
        keys.insert(key);
    }
    std::vector<std::pair<std::string, std::string>> lines;  // key, emoji
    std::string file;
    int n = 0;
    for (const auto& key : keys) {
        std::string emoji = "e" + std::to_string(n++ % 37);
        lines.push_back({key, emoji});
        file += key + "\t" + emoji + "\n";
    }
    ScratchFolder folder;
    folder.write(file);
    CoreResources::setDirectory(folder.path.string());
    for (int trial = 0; trial < 300; ++trial) {
        std::string query;
        int length = 2 + int(random() % 4);
        for (int i = 0; i < length; ++i) query.push_back(char('a' + random() % 4));
        EmojiSearch::Matches expected;
        // An exact key answers with its own line alone, even when longer keys begin with it.
        // Otherwise three or more letters collect from every key they begin, in file order, and
        // two letters that are no key leave the list empty.
        if (keys.count(query)) {
            expected = {{std::find_if(lines.begin(), lines.end(), [&](auto& l) { return l.first == query; })->second},
                        true};
        } else if (query.size() >= 3) {
            for (const auto& [key, emoji] : lines)
                if (key.starts_with(query) && std::find(expected.emojiTexts.begin(), expected.emojiTexts.end(),
                                                        emoji) == expected.emojiTexts.end())
                    expected.emojiTexts.push_back(emoji);
        }
        EXPECT_EQ(EmojiSearch::matches(query), expected) << query;
    }
}

TEST(EmojiSearch, historySyllableIsThePastTheEndSyllableID) {
    EXPECT_EQ(EmojiSearch::historySyllable(), PinloomSchema::syllableCount());
}

TEST(BracketPair, closingBrackets) {
    // Only a text that is exactly one opening bracket has a partner; a doubled, closing or empty
    // text has none.
    for (auto [open, close] : std::vector<std::pair<std::string, std::optional<std::string>>>{{"(", ")"},
                                                                                              {"[", "]"},
                                                                                              {"{", "}"},
                                                                                              {"（", "）"},
                                                                                              {"［", "］"},
                                                                                              {"【", "】"},
                                                                                              {"｛", "｝"},
                                                                                              {"<", std::nullopt},
                                                                                              {"((", std::nullopt},
                                                                                              {"", std::nullopt},
                                                                                              {")", std::nullopt}}) {
        EXPECT_EQ(BracketPair::closing(open), close) << open;
    }
}

TEST(EmojiSearchResources, chineseKeywordOffersItsEmoji) {
    const std::string dir = std::string(PINLOOM_BINARY_DIR) + "/resources";
    if (!std::filesystem::exists(dir + "/" + EmojiSearch::resourceFilename)) GTEST_SKIP() << "resources not built";
    CoreResources::setDirectory(dir);
    auto has = [](const std::optional<EmojiSearch::Matches>& m, const std::string& emoji) {
        // An absent answer counts as not having the emoji, so the check fails without reading
        // through an empty optional.
        return m && std::find(m->emojiTexts.begin(), m->emojiTexts.end(), emoji) != m->emojiTexts.end();
    };
    // The keys are in Pinloom spelling, so the full pinyin is converted first. A failed conversion
    // throws from value() and fails the test.
    auto cat = EmojiSearch::matches(PinloomSchema::convertFullPinyinToPinloom("mao").value());  // 猫
    ASSERT_TRUE(cat);
    EXPECT_TRUE(cat->isExact);
    EXPECT_TRUE(has(cat, "🐱"));
    auto dog = EmojiSearch::matches(PinloomSchema::convertFullPinyinToPinloom("gou").value());  // 狗
    EXPECT_TRUE(has(dog, "🐶"));
    CoreResources::setDirectory("");
}
