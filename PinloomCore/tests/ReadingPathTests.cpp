/*
 * Runs reading strings through UserDictCompiler::indexPath and compares the index path, or its
 * absence, with a table. A reading is either an @ marker, whose own number opens the path, or a
 * row of two-key syllables looked up in PinloomSchema.
 */
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/scheme/PinloomSchema.h"

#include <gtest/gtest.h>

using namespace pinloom;
using Path = std::optional<std::vector<uint16_t>>;

TEST(ReadingPaths, codesAndSpecialReadings) {
    auto id = [](const char* code) { return *PinloomSchema::syllableIDForPinloomCode(code); };
    struct Row {
        const char* reading;
        Path path;
    };
    // Letters count from a = 0, with - as 26 and _ as 27, so "@raw:a-b_c" gives 418, 0, 26, 1, 27,
    // 2.
    for (const Row& row : std::vector<Row>{
             {"@emoji", std::vector<uint16_t>{416}},
             {"@en:he", std::vector<uint16_t>{417, 7, 4}},
             {"@raw:a-b_c", std::vector<uint16_t>{418, 0, 26, 1, 27, 2}},
             {"@en:", std::nullopt},
             {"@raw:", std::nullopt},
             {"@en:He", std::nullopt},
             {"@raw:a1", std::nullopt},
             {"@bg:今天", std::nullopt},
             {"@emoji2", std::nullopt},
             {"nihk", std::vector<uint16_t>{id("ni"), id("hk")}},
             {"Ni Hk", std::vector<uint16_t>{id("ni"), id("hk")}},
             {"", std::nullopt},
             {"nih", std::nullopt},
             {"n1hk", std::nullopt},
             {"niab", std::nullopt},  // "ab" is no syllable
             {"你好", std::nullopt},
         }) {
        EXPECT_EQ(UserDictCompiler::indexPath(row.reading), row.path) << row.reading;
    }
    EXPECT_EQ(UserDictCompiler::parsePinloomSyllableSequence("Ni Hk"),
              UserDictCompiler::parsePinloomSyllableSequence("nihk"));
    EXPECT_EQ(UserDictCompiler::parsePinloomSyllableSequence("@emoji"), std::nullopt);
    // One more than the highest marker number, since 416 to 418 are the special readings.
    EXPECT_EQ(UserDictCompiler::personalSyllableCount(), 419);
}
