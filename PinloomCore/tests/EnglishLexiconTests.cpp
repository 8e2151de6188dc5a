/*
 * Checks how English words are classified, turned into reading keys, looked up in a word list,
 * weighed for the next letter and ordered by typed case. The list is tab-separated lines, each a
 * folded key followed by its words, found in the folder set through CoreResources for the whole
 * process. Tests that need it point that setting at the fixture or the built resources first,
 * while the purely textual rules are tested without naming a folder. The last test samples the
 * built list and compares each line with what the lookup returns.
 */
#include "PinloomCore/dict/EnglishLexicon.h"

#include "PinloomCore/dict/CoreResources.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

using namespace pinloom;

TEST(EnglishLexicon, alphabeticAndShortWords) {
    struct Row {
        const char* text;
        // Shortness counts letters and not separators: "a_b" has two letters and is short, "x y-z"
        // has three and is not. Separators are accepted only between letters, so "-ab" and "ab-"
        // fail.
        bool alphabetic, shortWord;
    };
    for (const Row& row : std::vector<Row>{
             {"hello", true, false},
             {"don't", true, false},
             {"rock\u2019n", true, false},
             {"New York", true, false},
             {"café", true, false},
             {"ok", true, true},
             {"A", true, true},
             {"", false, false},
             {"-ab", false, false},
             {"ab-", false, false},
             {"a1b", false, false},
             {"你好", false, false},  // letters, but not Latin ones
             {"ab.c", false, false},
             {"a_b", true, true},
             {"x y-z", true, false},
             {"a\r\nb", false, false},
             {"ab\u0301c", true, false},  // a combining accent keeps its letter one character
         }) {
        EXPECT_EQ(EnglishLexicon::isAlphabeticText(row.text), row.alphabetic) << row.text;
        EXPECT_EQ(EnglishLexicon::isShortEnglishWord(row.text), row.shortWord) << row.text;
    }
}

TEST(EnglishLexicon, readingKeys) {
    struct Row {
        const char* text;
        // No text here gets both keys. The history key takes the first two letters of a word or
        // mail address, folded, so "Éclair" gives "ec". The combination key needs a digit beside
        // the letters and skips digits and separators, so "x-1_y" gives "xy".
        std::optional<std::string> history, combination;
    };
    using std::nullopt;
    for (const Row& row : std::vector<Row>{
             {"Hello", "@en:he", nullopt},
             {"Éclair", "@en:ec", nullopt},
             {"go", nullopt, nullopt},
             {"Jane.Doe@example.com", "@en:ja", nullopt},
             {"not@an-address", nullopt, nullopt},
             {"abc123", nullopt, "@en:ab"},
             {"B2", nullopt, "@en:b"},
             {"x-1_y", nullopt, "@en:xy"},
             {"123", nullopt, nullopt},
             {"abc", "@en:ab", nullopt},
             {"v1.2", nullopt, nullopt},
             {"é1", nullopt, nullopt},
             {"", nullopt, nullopt},
         }) {
        EXPECT_EQ(EnglishLexicon::historyKey(row.text), row.history) << row.text;
        EXPECT_EQ(EnglishLexicon::importedCombinationKey(row.text), row.combination) << row.text;
    }
    std::string tooLong(120, 'a');
    tooLong += "12345678";  // 128 bytes qualifies, 129 does not
    EXPECT_EQ(EnglishLexicon::importedCombinationKey(tooLong), "@en:aa");
    EXPECT_EQ(EnglishLexicon::importedCombinationKey(tooLong + "9"), std::nullopt);
    // The same byte limit holds for history keys: these are plain letters, and only the length
    // rules them out.
    EXPECT_EQ(EnglishLexicon::historyKey(std::string(129, 'a')), std::nullopt);
}

namespace {

const std::string fixtureDir = std::string(PINLOOM_SOURCE_DIR) + "/PinloomCore/tests/data";

class EnglishWordList : public ::testing::Test {
protected:
    void SetUp() override { CoreResources::setDirectory(fixtureDir); }
    void TearDown() override { CoreResources::setDirectory(""); }
};

using Words = std::vector<std::string>;

}  // namespace

TEST_F(EnglishWordList, matchesFindsTheKeyLineByBinarySearch) {
    struct Row {
        std::string query;
        // With exactOnly set, only words that fold back to the whole key remain: "aa" keeps "AA"
        // and drops "aah".
        bool exactOnly;
        Words expected;
    };
    for (const Row& row : std::vector<Row>{
             {"app", false, {"app", "apple", "Apple", "apps", "appétit"}},  // empty field skipped
             {"app", true, {"app"}},
             {"aa", false, {"AA", "aah"}},
             {"aa", true, {"AA"}},  // "AA" folds back to the key
             {"aach", true, {}},  // first word "Aachen" is not the key's word
             {"aach", false, {"Aachen"}},
             {"cafe", true, {"café"}},  // diacritics fold away
             {"ap", false, {}},  // prefixes are not keys
             {"apples", false, {}},
             {"a", false, {}},  // before every key
             {"zzzz", false, {}},  // between keys
             {"", false, {}},
             {std::string(128, 'z'), false, {"longest"}},
             {std::string(129, 'z'), false, {}},
             {"App", false, {}},  // keys are folded: no case-insensitive search
         }) {
        EXPECT_EQ(EnglishLexicon::matches(row.query, row.exactOnly), row.expected) << row.query << row.exactOnly;
    }
    // The word is folded before the lookup, so "Café" is sought as "cafe" and "A-pp" as "app".
    // "Aach" does have a key line, but that line holds only the longer "Aachen", so it is not a
    // known word.
    EXPECT_TRUE(EnglishLexicon::isKnownWord("Café"));
    EXPECT_TRUE(EnglishLexicon::isKnownWord("A-pp"));
    EXPECT_FALSE(EnglishLexicon::isKnownWord("Aach"));
    EXPECT_FALSE(EnglishLexicon::isKnownWord("123"));
}

TEST_F(EnglishWordList, missingListAnswersNothing) {
    CoreResources::setDirectory(fixtureDir + "/absent");
    EXPECT_EQ(EnglishLexicon::matches("app", false), Words{});
    EXPECT_FALSE(EnglishLexicon::isKnownWord("app"));
    EXPECT_TRUE(EnglishLexicon::nextLetterProbabilities("app", {}).empty());
    CoreResources::setDirectory(fixtureDir);  // a named folder is read again
    EXPECT_EQ(EnglishLexicon::matches("id", true), Words{"ID"});
}

TEST(EnglishLexicon, commonShortAcronyms) {
    // Case is ignored and the whole text must match: "id" and "ID" both count, "idx" does not.
    for (auto [text, expected] : std::vector<std::pair<const char*, bool>>{
             {"ID", true}, {"id", true}, {"Ok", true}, {"jd", true}, {"idx", false}, {"zz", false}, {"i", false}}) {
        EXPECT_EQ(EnglishLexicon::isCommonShortAcronym(text), expected) << text;
    }
}

TEST_F(EnglishWordList, nextLetterProbabilitiesWeighListPositionsAndExtraWords) {
    // "app" line: app (adds nothing), apple 1/2, Apple 1/3, apps 1/4 (position 3: the empty field is no
    // word), appétit 1/5; extra words: "appz" 0.6, "apple" 0.3.
    auto p = EnglishLexicon::nextLetterProbabilities("APP", {"appz", "apple"});
    // Three entries vote for l: 1/2 + 1/3 + 0.3 is about 1.133 of a total of about 2.183, so l
    // gets about 0.519. Dividing by the total makes the shares add up to one. The letter is folded
    // too, so "appétit" votes for e.
    double l = 1.0 / 2 + 1.0 / 3 + 0.3, s = 1.0 / 4, e = 1.0 / 5, z = 0.6, sum = l + s + e + z;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p.at('l'), l / sum, 1e-12);
    EXPECT_NEAR(p.at('s'), s / sum, 1e-12);
    EXPECT_NEAR(p.at('e'), e / sum, 1e-12);
    EXPECT_NEAR(p.at('z'), z / sum, 1e-12);

    EXPECT_TRUE(EnglishLexicon::nextLetterProbabilities("", {"abc"}).empty());
    EXPECT_TRUE(EnglishLexicon::nextLetterProbabilities("12-", {"abc"}).empty());
    // An extra word must be longer than the typed text to have a next letter; "qqx" equals it and
    // "QQ" is shorter.
    EXPECT_TRUE(EnglishLexicon::nextLetterProbabilities("qqx", {"qqx", "QQ"}).empty());
    // A single candidate gets the full share whatever its raw weight, because the weight is
    // divided by itself.
    auto only = EnglishLexicon::nextLetterProbabilities("qqx", {"qqxy"});
    EXPECT_EQ(only, (std::map<uint8_t, double>{{'y', 1.0}}));
}

TEST(EnglishLexicon, prioritizeMatchingCaseWithinCaseGroups) {
    struct Row {
        Words list;
        std::string typed;
        Words expected;
    };
    // Words that differ only in case or accents trade places among the positions they already
    // hold, and other words stay put. In the third row "Apple" and "apple" share positions 0 and
    // 2, so "apple" moves to the front while "app" keeps position 1. Words that match the typed
    // case equally well keep their order.
    for (const Row& row : std::vector<Row>{
             {{"Apple", "apple"}, "app", {"apple", "Apple"}},
             {{"Apple", "apple"}, "App", {"Apple", "apple"}},
             {{"Apple", "app", "apple"}, "app", {"apple", "app", "Apple"}},
             {{"Éclair", "éclair"}, "ec", {"éclair", "Éclair"}},  // diacritics folded, case kept
             {{"US", "us", "Us"}, "u", {"us", "US", "Us"}},
             {{"Bob@x.com", "bob@x.com"}, "bob@", {"bob@x.com", "Bob@x.com"}},
             {{"Apple"}, "app", {"Apple"}},
             {{"Apple", "Pear"}, "p", {"Apple", "Pear"}},
         }) {
        EXPECT_EQ(EnglishLexicon::prioritizeMatchingCase(row.list, row.typed, [](const std::string& s) { return s; }),
                  row.expected)
            << row.typed;
    }
    // Any element type, through its spelling.
    struct Item {
        std::string text;
        // The id shows that whole elements move, not just their texts: item 3 and item 1 change
        // places around item 2.
        int id;
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items{{"Apple", 1}, {"pear", 2}, {"apple", 3}};
    auto sorted = EnglishLexicon::prioritizeMatchingCase(items, "ap", [](const Item& i) { return i.text; });
    EXPECT_EQ(sorted, (std::vector<Item>{{"apple", 3}, {"pear", 2}, {"Apple", 1}}));
}

// The compiled word list: every sampled line is found whole by its key, completions come in the
// file's order, and the common words are known.
TEST(EnglishLexiconResources, compiledListAnswersByKey) {
    const std::string dir = std::string(PINLOOM_BINARY_DIR) + "/resources";
    std::ifstream file(dir + "/" + EnglishLexicon::resourceFilename);
    if (!file) GTEST_SKIP() << "resources not built";
    CoreResources::setDirectory(dir);
    std::string line;
    for (int n = 0; std::getline(file, line); ++n) {
        if (n % 997 != 0) continue;
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
        Words expected;
        // Field 0 is the key, so the words start at 1. Empty fields are left out because the
        // lookup skips them too.
        for (size_t i = 1; i < fields.size(); ++i)
            if (!fields[i].empty()) expected.push_back(fields[i]);
        EXPECT_EQ(EnglishLexicon::matches(fields.at(0), false), expected) << fields[0];
    }
    auto app = EnglishLexicon::matches("app", false);
    // The size is asserted first because front() on an empty list is undefined.
    ASSERT_GT(app.size(), 3u);
    EXPECT_EQ(app.front(), "app");
    EXPECT_NE(std::find(app.begin(), app.end(), "apple"), app.end());
    EXPECT_EQ(EnglishLexicon::matches("app", true), Words{"app"});
    for (const char* word : {"the", "Hello", "about", "world"}) EXPECT_TRUE(EnglishLexicon::isKnownWord(word)) << word;
    EXPECT_FALSE(EnglishLexicon::isKnownWord("qzxvw"));
    EXPECT_FALSE(EnglishLexicon::nextLetterProbabilities("ap", {}).empty());
    CoreResources::setDirectory("");
}
