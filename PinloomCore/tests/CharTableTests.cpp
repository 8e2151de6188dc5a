/*
 * Checks two fixed-size character tables by laying out their bytes by hand and reading them back.
 * The auxiliary lookup holds two bytes for each scalar from U+4E00 to U+9FFF; the initial table
 * holds fifteen six-byte records for each letter from a to z. The first three tests cover opening
 * and reading. The last one runs the builder over a word list and opens its output with the same
 * reader, so the two have to agree on the layout.
 */
#include "PinloomCore/dict/CharAuxLookup.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/InitialTopCharTable.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/tests/DictFileTestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/PlatformError.h"
#include "platform/Unicode.h"

#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testsupport;
using E = BinaryFormatError;
using Entry = InitialTopCharTable::Entry;

namespace {

std::shared_ptr<const platform::MappedFile> bytes(std::vector<uint8_t> data) {
    return platform::MappedFile::fromBytes(std::move(data));
}

// The result is dereferenced unchecked, so pass only codes that are syllables of the scheme: "aa"
// will do, "ab" will not.
uint16_t id(const char* code) { return *PinloomSchema::syllableIDForPinloomCode(code); }

DATInputWord word(std::vector<uint16_t> syllables, std::string text, uint8_t freq) {
    return DATInputWord{std::move(syllables), std::move(text), freq, 0, std::nullopt};
}

// A letter's block is 15 records of 6 bytes, hence the 90. For 'b' and index 1 the record starts
// at 96, with its second key at 100 and its frequency at 101. Keep the index below 15, or the
// record lands in the next letter's block.
void putRecord(std::vector<uint8_t>& file, char initial, int index, uint32_t scalar, uint8_t second, uint8_t freq) {
    const size_t at = size_t(initial - 'a') * 90 + size_t(index) * 6;
    putU32(file, at, scalar);
    file[at + 4] = second;
    file[at + 5] = freq;
}

}  // namespace

TEST(CharTables, onlyTheExactSizeOpens) {
    // The right size is 20992 scalars times 2 bytes, 41984, so these miss it by one byte on either
    // side or are empty.
    for (size_t size : {41983u, 41985u, 0u})
        EXPECT_EQ(caught([&] { CharAuxLookup lookup{bytes(std::vector<uint8_t>(size))}; }),
                  E::Case(E::corruptedSectionBounds{"pinloom_char_aux.bin"}));
    // Here the right size is 26 blocks of 90 bytes, 2340.
    for (size_t size : {2339u, 2341u})
        EXPECT_EQ(caught([&] { InitialTopCharTable table{bytes(std::vector<uint8_t>(size))}; }),
                  E::Case(E::corruptedSectionBounds{"pinloom_initial_chars.bin"}));

    // Opening by path: a zero-filled file of the right size is accepted and simply has no codes,
    // while a missing file is reported as a platform error and not as a format error.
    ScratchDir dir;
    const std::string path = (dir.path / "pinloom_char_aux.bin").string();
    platform::writeFileAtomically(path, std::vector<uint8_t>(41984));
    EXPECT_EQ(CharAuxLookup::open(path).code(0x4E00), std::nullopt);
    EXPECT_THROW(CharAuxLookup::open((dir.path / "missing").string()), platform::PlatformError);
}

TEST(CharTables, characterCodesAtTheEdgesOfTheRange) {
    // A scalar's pair starts at (scalar - 0x4E00) * 2, so U+9FFF sits at 20991 * 2 = 41982, the
    // last two bytes of the file.
    std::vector<uint8_t> file(41984, 0);
    file[0] = 'a';
    file[1] = 'b';
    file[41982] = 'y';
    file[41983] = 0;
    file[2] = 0;  // U+4E01: second byte alone is no code
    file[3] = 'q';
    CharAuxLookup lookup(bytes(file));
    EXPECT_EQ(lookup.code(0x4E00), (CharAuxLookup::Code{'a', 'b'}));
    // A zero second byte still makes a code, because the first byte decides whether there is one.
    EXPECT_EQ(lookup.code(0x9FFF), (CharAuxLookup::Code{'y', 0}));
    EXPECT_EQ(lookup.code(0x4E01), std::nullopt);
    EXPECT_EQ(lookup.code(0x4DFF), std::nullopt);
    EXPECT_EQ(lookup.code(0xA000), std::nullopt);
}

TEST(CharTables, initialEntriesSkipInvalidRecords) {
    std::vector<uint8_t> file(2340, 0);
    putRecord(file, 'a', 0, 0x554A, 'a', 200);  // 啊 "aa"
    putRecord(file, 'a', 1, 0x4E00, 'b', 150);  // "ab" is no syllable: skipped
    putRecord(file, 'a', 2, 0xD800, 'a', 150);  // not a scalar: skipped
    putRecord(file, 'a', 3, 0x7231, '{', 150);  // key out of range: skipped
    putRecord(file, 'a', 4, 0x7231, 'i', 120);  // 爱 "ai"
    putRecord(file, 'a', 6, 0x5B89, 'n', 100);  // after the terminating record: not read
    putRecord(file, 'b', 1, 0x516B, 'a', 100);  // block whose first record is empty
    // Fifteen records fill the last block right up to byte 2340, so no empty record ends it and
    // the reader has to stop by count.
    for (int i = 0; i < 15; ++i) putRecord(file, 'z', i, 0x4E00 + i, 'i', uint8_t(200 - i));
    InitialTopCharTable table(bytes(file));
    EXPECT_EQ(table.entries('a'), (std::vector<Entry>{{0x554A, id("aa"), 200}, {0x7231, id("ai"), 120}}));
    EXPECT_TRUE(table.entries('b').empty());
    EXPECT_EQ(table.entries('z').size(), 15u);
    EXPECT_TRUE(table.entries('A').empty());
    EXPECT_TRUE(table.entries(0).empty());
}

TEST(CharTables, initialTableBuiltFromSingleCharacterWords) {
    std::vector<DATInputWord> words = {
        word({id("aa")}, "啊", 200),
        word({id("ai")}, "啊", 200),  // same character, equal freq: smaller syllable ID kept
        word({id("ai")}, "爱", 150),
        word({id("ai")}, "爱", 200),  // higher freq replaces
        word({id("ai"), id("aa")}, "爱", 255),  // two syllables
        word({id("an")}, "安心", 255),  // two characters
        word({id("an")}, "A", 255),  // not ideographic
        word({id("an")}, "😀", 255),
        word({uint16_t(PinloomSchema::syllableCount())}, "按", 255),  // beyond the scheme
    };
    std::vector<uint16_t> shSyllables;
    for (const char* code : {"ui", "uu", "uk", "uj", "uh"}) shSyllables.push_back(id(code));
    // Twenty characters share the first key u but only four share each syllable, so the limit of
    // 15 is seen to apply to the first key. Frequencies run from 10 to 29, and the five lowest,
    // 0x5000 to 0x5004, drop out.
    for (int i = 0; i < 20; ++i)
        words.push_back(word({shSyllables[i % shSyllables.size()]}, unicode::fromScalar(0x5000 + i), uint8_t(10 + i)));

    auto result = InitialTopCharTable::build(words);
    ASSERT_EQ(result.data.size(), 2340u);
    EXPECT_EQ(result.entryCount, 2 + 15);
    InitialTopCharTable table(bytes(result.data));
    // The equal-frequency row above proves something only if "aa" really has the smaller ID.
    ASSERT_LT(id("aa"), id("ai"));
    EXPECT_EQ(table.entries('a'), (std::vector<Entry>{{0x554A, id("aa"), 200}, {0x7231, id("ai"), 200}}));
    auto u = table.entries('u');
    ASSERT_EQ(u.size(), 15u);
    EXPECT_EQ(u.front().scalar, char32_t(0x5000 + 19));  // most frequent first
    EXPECT_EQ(u.back().scalar, char32_t(0x5000 + 5));
    // Records are scalar, second key, frequency; the unused rest of a block is zero.
    EXPECT_EQ(result.data[4], 'a');
    EXPECT_EQ(result.data[5], 200);
    // Two records take 12 bytes of the block for a, which leaves 78 to be zero.
    EXPECT_TRUE(std::all_of(result.data.begin() + 12, result.data.begin() + 90, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(InitialTopCharTable::build(std::vector<DATInputWord>{}).data, std::vector<uint8_t>(2340, 0));
}
