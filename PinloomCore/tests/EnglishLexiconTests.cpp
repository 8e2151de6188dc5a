#include "PinloomCore/decoders/EnglishLexicon.h"

#include <gtest/gtest.h>

using namespace pinloom;

TEST(EnglishLexicon, alphabeticAndShortWords) {
    struct Row {
        const char* text;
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
         }) {
        EXPECT_EQ(EnglishLexicon::isAlphabeticText(row.text), row.alphabetic) << row.text;
        EXPECT_EQ(EnglishLexicon::isShortEnglishWord(row.text), row.shortWord) << row.text;
    }
}

TEST(EnglishLexicon, readingKeys) {
    struct Row {
        const char* text;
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
    EXPECT_EQ(EnglishLexicon::historyKey(std::string(129, 'a')), std::nullopt);
}
