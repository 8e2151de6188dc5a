/*
 * Checks the bigram table from both ends: BigramBuilder turns scored character pairs into bytes,
 * and BigramReader opens those bytes and answers lookups. Tests look at raw header fields as well
 * as reader results, so a layout change made alike in builder and reader still shows up. The
 * reader's second argument decides whether the checksum is compared at open; tests that damage a
 * file pass false to reach the other checks. Random inputs use a fixed seed, so runs repeat
 * exactly.
 */
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/SortedKeyTable.h"
#include "PinloomCore/tests/DictFileTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace pinloom;
using namespace pinloom::testsupport;
using E = BinaryFormatError;

// With no pairs the keys and scores sections are both empty and start at byte 64, the end of the
// header. The checksum covers bytes from 64 on, so here it is the CRC of nothing, 0. Lookups must
// answer nothing instead of reading past the header.
TEST(Bigram, emptyTableIsAHeader) {
    auto [data, stats] = BigramBuilder::build({}, -12.0);
    ASSERT_EQ(data.size(), 64u);
    EXPECT_EQ(stats, (BigramBuildStats{0, 64, -12.0, 0}));
    EXPECT_EQ(getU32(data, 0), BinaryFormat::bigramMagic);
    EXPECT_EQ(getU16(data, 4), 1);
    EXPECT_EQ(getU16(data, 6), 0);
    EXPECT_EQ(getU32(data, 8), 0u);
    EXPECT_EQ(getU32(data, 12), 64u);
    EXPECT_EQ(getU32(data, 16), 64u);
    EXPECT_EQ(int32_t(getU32(data, 20)), -12000);
    EXPECT_EQ(getU32(data, 24), 0u);
    EXPECT_TRUE(std::all_of(data.begin() + 28, data.end(), [](uint8_t b) { return b == 0; }));
    BigramReader reader(data, true);
    EXPECT_EQ(reader.quantizedScore(0, 0), std::nullopt);
    EXPECT_EQ(reader.logProb(0x4E00u, 0x4E01u), std::nullopt);
}

// One 8-byte key fills bytes 64 to 71 and its score sits at 72; seven bytes of padding bring the
// size to 80. The key holds the first character in its high 32 bits and the second in its low 32
// bits, which is what makes the pair ordered.
TEST(Bigram, oneEntryLayoutAndLookups) {
    auto [data, stats] = BigramBuilder::build({{0x4E2D, 0x56FD, 255}}, -12.0);
    ASSERT_EQ(data.size(), 80u);  // one key, one score padded to 8
    EXPECT_EQ(stats, (BigramBuildStats{1, 80, -12.0, BinaryFormat::crc32(data, 64)}));
    EXPECT_EQ(getU32(data, 8), 1u);
    EXPECT_EQ(getU32(data, 16), 72u);
    EXPECT_EQ(BinaryFormat::readU64(data.data() + 64), 0x00004E2D000056FDull);
    EXPECT_EQ(data[72], 255);
    BigramReader reader(data, true);
    EXPECT_EQ(reader.logProb(U'中', U'国'), 0.0);
    EXPECT_EQ(reader.logProb(U'国', U'中'), std::nullopt);  // pairs are ordered
    EXPECT_TRUE(reader.verifyIntegrity());
}

// The floor is multiplied by 1000 and rounded, halves going away from zero: -1.5 becomes -2 and
// -0.5 becomes -1. The last row is the lowest value a signed 32-bit field can hold.
TEST(Bigram, floorIsStoredInThousandths) {
    struct Row {
        double floor;
        int32_t milli;
    };
    for (const Row& row :
         std::vector<Row>{{-12.3456, -12346}, {-0.0015, -2}, {-0.0005, -1}, {-2147483.648, INT32_MIN}}) {
        auto [data, stats] = BigramBuilder::build({}, row.floor);
        EXPECT_EQ(int32_t(getU32(data, 20)), row.milli) << row.floor;
        // Stats and reader both report the rounded floor, not the one passed in: -12.3456 comes
        // back as -12.346.
        EXPECT_EQ(stats.logProbFloor, row.milli / 1000.0);
        EXPECT_EQ(BigramReader(data, true).logProbFloor(), row.milli / 1000.0);
    }
}

TEST(Bigram, builderRefusesFloorsTheFileCannotHold) {
    struct Row {
        double floor;
        std::string message;
    };
    for (const Row& row : std::vector<Row>{
             {0.0, "logProbFloor must be negative, got 0.0"},
             {3.5, "logProbFloor must be negative, got 3.5"},
             {std::nan(""), "logProbFloor must be negative, got nan"},
             {-0.0004, "logProbFloor rounds to zero thousandths and must be at most -0.0005, got -0.0004"},
             {-1e10, "logProbFloor is too far below zero to be stored in thousandths, got -10000000000.0"},
             {-INFINITY, "logProbFloor is too far below zero to be stored in thousandths, got -inf"},
         }) {
        EXPECT_EQ(invalidInputMessage([&] { BigramBuilder::build({{1, 2, 3}}, row.floor); }), row.message);
    }
}

// Reversing the entries swaps which duplicate of (A, B) comes first, so equal bytes show that the
// score, not the position, decides. Four entries give a count of 3.
TEST(Bigram, duplicatesKeepTheLargerScoreInAnyOrder) {
    std::vector<BigramInputEntry> entries = {{'A', 'B', 40}, {'A', 'B', 200}, {0x4E01, 0, 7}, {0x4E00, 0xFFFF, 9}};
    auto first = BigramBuilder::build(entries, -12.0);
    std::reverse(entries.begin(), entries.end());
    EXPECT_EQ(BigramBuilder::build(entries, -12.0).data, first.data);
    EXPECT_EQ(first.stats.entryCount, 3);
    // Keys sort by first character, then second: (U+4E00, U+FFFF) before (U+4E01, U+0000).
    EXPECT_LT(BinaryFormat::readU64(first.data.data() + 64 + 8), BinaryFormat::readU64(first.data.data() + 64 + 16));
    BigramReader reader(first.data, true);
    EXPECT_EQ(reader.quantizedScore('A', 'B'), 200);
    EXPECT_EQ(reader.quantizedScore('B', 'A'), std::nullopt);
    EXPECT_EQ(reader.quantizedScore(0x4E00, 0xFFFF), 9);
    EXPECT_EQ(reader.quantizedScore(0x4E01, 0), 7);

    // 5000 draws from 300 x 300 pairs should include repeats, which makes the shuffle exercise
    // merging as well as sorting.
    std::mt19937 random(7);
    std::vector<BigramInputEntry> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back({uint32_t(0x4E00 + random() % 300), uint32_t(0x4E00 + random() % 300), uint8_t(random())});
    auto sorted = BigramBuilder::build(many, -9.5);
    std::shuffle(many.begin(), many.end(), random);
    auto shuffled = BigramBuilder::build(many, -9.5);
    EXPECT_EQ(shuffled.data, sorted.data);
    BigramReader big(sorted.data, true);
    // A repeated pair keeps its largest score, so an entry's own score is only a lower bound. The
    // dereference also relies on every input pair being found.
    for (const auto& e : many) EXPECT_GE(*big.quantizedScore(e.char1, e.char2), e.score);
}

// A score q reads as (1 - q / 255) x floor: 255 gives 0, 0 gives the floor itself, and 128 gives
// -12 x 127 / 255, about -5.98.
TEST(Bigram, scoresReadAsLogProbabilities) {
    auto [data, stats] = BigramBuilder::build({{1, 1, 255}, {1, 2, 0}, {1, 3, 128}}, -12.0);
    BigramReader reader(data, false);
    EXPECT_EQ(reader.logProb(1u, 1u), 0.0);
    EXPECT_EQ(reader.logProb(1u, 2u), -12.0);
    EXPECT_DOUBLE_EQ(*reader.logProb(1u, 3u), -12.0 * 127 / 255);
}

TEST(Bigram, openingChecksRunInOrder) {
    const auto good = BigramBuilder::build({{1, 2, 3}, {4, 5, 6}}, -12.0).data;  // keys 64..80, scores 80
    // Overwrites 32-bit header fields in a copy of the good file: 0 magic, 8 count, 12 keys
    // offset, 16 scores offset, 20 floor. The checksum starts at byte 64, so these edits leave it
    // matching.
    auto patched = [&](std::initializer_list<std::pair<size_t, uint32_t>> fields) {
        auto file = good;
        for (auto [offset, value] : fields) putU32(file, offset, value);
        return file;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        E::Case expected;
    };
    // The version is a 16-bit field at byte 4, so one byte is changed directly; a 32-bit write
    // there would also cover the field at byte 6.
    auto badVersion = good;
    badVersion[4] = 0;
    // Some rows break two things at once to pin which check reports first: floor before offsets,
    // keys before scores, alignment before bounds. The good file has 88 bytes, so a count of 4
    // needs keys up to 96, and two scores at 88 would end at 90. The huge values would wrap in
    // 32-bit arithmetic: 0xFFFFFFF8 + 16 becomes 8.
    std::vector<Row> rows = {
        {"63 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 63), E::truncatedFile{64, 63}},
        {"magic", patched({{0, BinaryFormat::auxMagic}}),
         E::invalidMagic{BinaryFormat::bigramMagic, BinaryFormat::auxMagic}},
        {"version", badVersion, E::unsupportedVersion{1, 0}},
        {"floor zero before offsets", patched({{20, 0}, {12, 3}}), E::corruptedSectionBounds{"logProbFloorMilli"}},
        {"floor positive", patched({{20, 5}}), E::corruptedSectionBounds{"logProbFloorMilli"}},
        {"keys unaligned", patched({{12, 60}, {16, 4}}), E::unalignedSection{"keys", 60}},
        {"scores 60 is unaligned", patched({{16, 60}}), E::unalignedSection{"scores", 60}},
        {"keys in header", patched({{12, 56}}), E::corruptedSectionBounds{"keys"}},
        {"keys past end", patched({{8, 4}}), E::corruptedSectionBounds{"keys"}},
        {"count huge", patched({{8, 0xFFFFFFFF}}), E::corruptedSectionBounds{"keys"}},
        {"keys offset huge", patched({{12, 0xFFFFFFF8}}), E::corruptedSectionBounds{"keys"}},
        {"scores in header", patched({{16, 0}}), E::corruptedSectionBounds{"scores"}},
        {"scores past end", patched({{16, 88}}), E::corruptedSectionBounds{"scores"}},
    };
    for (const auto& row : rows) EXPECT_EQ(caught([&] { BigramReader(row.file, false); }), row.expected) << row.name;

    // Byte 70 lies inside the first key, so every header check still passes and only the checksum
    // can notice the change.
    auto flipped = good;
    flipped[70] ^= 0x10;
    EXPECT_FALSE(BigramReader(flipped, false).verifyIntegrity());
    EXPECT_EQ(caught([&] { BigramReader(flipped, true); }),
              E::Case(E::checksumMismatch{getU32(good, 24), BinaryFormat::crc32(flipped, 64)}));
}

TEST(Bigram, lookupsOverManyFirstCharacters) {
    // Pairs over a small alphabet with gaps, so that first characters are missing, single and
    // repeated; every pair of the grid answers with its score or nothing.
    std::mt19937 random(7);
    // A map keeps one score per pair, the last drawn, so the builder gets no duplicates and each
    // expected answer is exact.
    std::map<std::pair<uint32_t, uint32_t>, uint8_t> expected;
    for (int i = 0; i < 300; ++i) {
        // Doubling leaves every odd offset without pairs, so absent first characters lie between
        // present ones.
        const uint32_t a = 0x4E00 + uint32_t(random() % 40) * 2;
        const uint32_t b = 0x4E00 + uint32_t(random() % 40);
        expected[{a, b}] = uint8_t(random());
    }
    // The smallest and largest possible keys, which sort to the two ends of the table.
    expected[{0, 0}] = 1;
    expected[{0xFFFFFFFF, 0xFFFFFFFF}] = 2;
    std::vector<BigramInputEntry> entries;
    for (const auto& [pair, score] : expected) entries.push_back({pair.first, pair.second, score});
    auto data = BigramBuilder::build(entries, -12.0).data;
    BigramReader reader(data, true);
    // The grid reaches past the drawn range on both sides, covering misses before, between and
    // after the stored pairs.
    for (uint32_t a = 0x4DFF; a <= 0x4E00 + 81; ++a) {
        for (uint32_t b = 0x4DFF; b <= 0x4E00 + 41; ++b) {
            auto found = expected.find({a, b});
            EXPECT_EQ(reader.quantizedScore(a, b),
                      found == expected.end() ? std::nullopt : std::optional(found->second))
                << a << " " << b;
        }
    }
    EXPECT_EQ(reader.quantizedScore(0, 0), 1);
    EXPECT_EQ(reader.quantizedScore(0xFFFFFFFF, 0xFFFFFFFF), 2);
    EXPECT_EQ(reader.quantizedScore(0, 1), std::nullopt);
    // A row of seconds in any order answers pair by pair, for present and absent first characters.
    std::vector<char32_t> seconds;
    for (uint32_t b = 0x4E00 + 41; b >= 0x4DFF; --b) seconds.push_back(b);
    seconds.push_back(0);
    seconds.push_back(0xFFFFFFFF);
    // Compares the row lookup with single lookups, for whichever reader is passed. Slots start at
    // 99, so one that the call fails to clear for a missing pair would not compare equal to
    // nothing.
    auto checkRows = [&](const BigramReader& r) {
        for (uint32_t a : {0u, 0x4DFFu, 0x4E00u, 0x4E01u, 0x4E02u, 0x4E00u + 78, 0xFFFFFFFFu}) {
            std::vector<std::optional<uint8_t>> scores(seconds.size(), uint8_t(99));
            r.quantizedScores(a, seconds, scores);
            for (size_t i = 0; i < seconds.size(); ++i) {
                EXPECT_EQ(scores[i], r.quantizedScore(a, uint32_t(seconds[i]))) << a << " " << uint32_t(seconds[i]);
            }
        }
    };
    checkRows(reader);

    // Keys out of order (only the bounds are checked at open) answer as a search over all keys does.
    const int64_t count = int64_t(entries.size());
    const uint32_t keysOffset = getU32(data, 12);
    const uint32_t scoresOffset = getU32(data, 16);
    // Exchanges the first and last keys, (0, 0) and (0xFFFFFFFF, 0xFFFFFFFF), and leaves the
    // scores where they are. The file must then be opened without the checksum comparison, since
    // the key bytes have changed.
    std::swap_ranges(data.begin() + keysOffset, data.begin() + keysOffset + 8,
                     data.begin() + keysOffset + 8 * (count - 1));
    BigramReader shuffled(data, false);
    checkRows(shuffled);
    // The expected value is whatever a search over the same unsorted bytes returns, which need not
    // be the entry's own score. The cast to 64 bits has to come before the shift, as shifting a
    // 32-bit value by 32 is undefined.
    for (const auto& e : entries) {
        EXPECT_EQ(
            shuffled.quantizedScore(e.char1, e.char2),
            SortedKeyTable::find(data.data(), keysOffset, scoresOffset, count, (uint64_t(e.char1) << 32) | e.char2));
    }
}
