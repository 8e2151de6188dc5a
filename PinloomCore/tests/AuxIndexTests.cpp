/*
 * Pins down the auxiliary-code index from builder to reader: the exact bytes written, the order
 * and merging of entries, and the errors for bad input or damaged files. Most tests build a file
 * in memory from a few hand-made entries and open it again, so both sides must agree on one
 * layout. Damage tests patch bytes at fixed offsets of a one-entry file, and those offsets hold
 * only while its layout stays as the layout test states. The last test covers the separate table
 * that keeps one code per character.
 */
#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/AuxIndexReader.h"
#include "PinloomCore/dict/CharAuxLookup.h"
#include "PinloomCore/tests/DictFileTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace pinloom;
using namespace pinloom::testsupport;
using E = BinaryFormatError;

namespace {

// The second key is a plain byte so that 0 can be passed for a code without one.
AuxInputEntry entry(uint16_t syllable, char aux1, uint8_t aux2, uint32_t unicode, uint8_t freq,
                    std::set<std::string> components = {}) {
    return AuxInputEntry{syllable, uint8_t(aux1), aux2, unicode, freq, std::move(components)};
}

// Keeps the order and any repeats, so comparing the result also checks sorting and duplicates.
std::vector<uint32_t> unicodes(std::span<const AuxCharEntry> entries) {
    std::vector<uint32_t> out;
    for (const auto& e : entries) out.push_back(e.unicode);
    return out;
}

// Two syllables, one character with one component: 53 bucket offsets, one entry, one set.
std::vector<uint8_t> smallFile() { return AuxIndexBuilder::build({entry(1, 'k', 'x', 0x4E2D, 200, {"口"})}, 2).data; }

}  // namespace

// 416 syllables x 26 keys make 10816 slots. One more offset closes the last slot: 10817 x 4 =
// 43268 bytes, padded to 43272, and the 64-byte header brings the file to 43336.
TEST(AuxIndex, emptyIndexHasOnlyZeroOffsets) {
    auto [data, stats] = AuxIndexBuilder::build({}, 416);
    EXPECT_EQ(data.size(), 43336u);
    // The checksum starts at byte 64, so the header, which stores it, is not part of it.
    EXPECT_EQ(stats, (AuxBuildStats{416, 10816, 0, 0, 43336, BinaryFormat::crc32(data, 64)}));
    EXPECT_EQ(getU32(data, 0), BinaryFormat::auxMagic);
    EXPECT_EQ(getU16(data, 4), 1);
    EXPECT_EQ(getU16(data, 6), 416);
    EXPECT_EQ(getU32(data, 8), 10816u);
    EXPECT_EQ(getU32(data, 12), 0u);
    EXPECT_EQ(getU32(data, 16), 64u);
    // With no entries the entry section is empty, but its offset still points at the end of the
    // file.
    EXPECT_EQ(getU32(data, 20), 64u + 43272u);  // 10,817 offsets padded to 8
    EXPECT_EQ(getU32(data, 24), stats.checksumCRC32);
    EXPECT_EQ(getU32(data, 28), 0u);
    EXPECT_EQ(getU32(data, 32), 0u);
    EXPECT_TRUE(std::all_of(data.begin() + 36, data.end(), [](uint8_t b) { return b == 0; }));

    AuxIndexReader reader(data, true);
    EXPECT_EQ(reader.syllableCount(), 416);
    EXPECT_TRUE(reader.bucket(0, 'a').empty());
    EXPECT_TRUE(reader.firstKeys(3).empty());
}

// Works through the smallest file that uses every section: offsets at 64, entries at 280,
// component sets at 288, label bytes at 296, end at 304.
TEST(AuxIndex, oneEntryFileLayout) {
    auto [data, stats] = AuxIndexBuilder::build({entry(1, 'k', 'x', 0x4E2D, 200, {"口"})}, 2);
    // 53 offsets (212 bytes, padded to 216), one entry, then 2 set offsets and 3 label bytes padded.
    EXPECT_EQ(data.size(), 304u);
    EXPECT_EQ(stats, (AuxBuildStats{2, 52, 1, 1, 304, BinaryFormat::crc32(data, 64)}));
    EXPECT_EQ(getU32(data, 20), 280u);
    EXPECT_EQ(getU32(data, 28), 288u);
    EXPECT_EQ(getU32(data, 32), 1u);
    // Set offsets count from the start of the file. The label runs from 296 to 299, as "口" takes
    // three bytes in UTF-8, and padding fills up to 304.
    EXPECT_EQ(getU32(data, 288), 296u);
    EXPECT_EQ(getU32(data, 292), 299u);
    // The slot of syllable 1, key 'k' is 26 + 10: offsets before it are 0, after it 1.
    EXPECT_EQ(getU32(data, 64 + 4 * 36), 0u);
    EXPECT_EQ(getU32(data, 64 + 4 * 37), 1u);
    // The last offset equals the entry count, which gives the final slot its end.
    EXPECT_EQ(getU32(data, 64 + 4 * 52), 1u);

    AuxIndexReader reader(data, true);
    auto bucket =
        reader.withBucket(1, 'k', [](std::span<const AuxCharEntry> b) { return std::vector(b.begin(), b.end()); });
    ASSERT_EQ(bucket.size(), 1u);
    // The last field is the component set number; sets count from 1, leaving 0 for an entry
    // without components.
    EXPECT_EQ(bucket[0], (AuxCharEntry{0x4E2D, 'x', 200, 1}));
    EXPECT_EQ(reader.components(bucket[0]), std::vector<std::string>{"口"});
    EXPECT_TRUE(reader.verifyIntegrity());
}

// Entries with the same syllable, keys and character become one that keeps the higher frequency
// and the union of the labels: 3 with A and 7 with B give 7 with A and B.
TEST(AuxIndex, duplicateKeysMergeIndependentlyOfOrder) {
    auto a = entry(3, 'b', 0, 0x4E00, 3, {"A"});
    auto b = entry(3, 'b', 0, 0x4E00, 7, {"B"});
    auto forward = AuxIndexBuilder::build({a, b}, 4);
    auto backward = AuxIndexBuilder::build({b, a}, 4);
    EXPECT_EQ(forward.data, backward.data);
    EXPECT_EQ(forward.stats.entryCount, 1);
    AuxIndexReader reader(forward.data, true);
    auto found = reader.lookup(3, 'b', std::nullopt);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].unigramFreq, 7);
    EXPECT_EQ(reader.components(found[0]), (std::vector<std::string>{"A", "B"}));

    // A larger shuffled input with many repeated keys gives the same bytes.
    std::mt19937 random(42);
    std::vector<AuxInputEntry> many;
    const std::vector<std::string> labels = {"口", "木", "水", "火", "土"};
    for (int i = 0; i < 3000; ++i) {
        std::set<std::string> components;
        // The bound is drawn again on each pass, yet the loop runs at most twice, since a
        // remainder by 3 is never above 2.
        for (int j = 0; j < int(random() % 3); ++j) components.insert(labels[random() % labels.size()]);
        // The order in which these arguments draw their random numbers is up to the compiler, so
        // the list may differ between builds. The test stays valid because it compares two results
        // from the same list.
        many.push_back(entry(uint16_t(random() % 20), char('a' + random() % 26),
                             uint8_t(random() % 3 ? 0 : 'a' + random() % 26), 0x4E00 + random() % 200,
                             uint8_t(random()), components));
    }
    // Built before the shuffle, to serve as the reference for the reordered input.
    auto first = AuxIndexBuilder::build(many, 20);
    std::shuffle(many.begin(), many.end(), random);
    EXPECT_EQ(AuxIndexBuilder::build(many, 20).data, first.data);
}

// Numbers follow the sorted labels, not the input: {"A", "B"} sorts before {"B"} and becomes 1,
// although {"B"} came first.
TEST(AuxIndex, componentSetsAreNumberedInLabelOrder) {
    auto [data, stats] = AuxIndexBuilder::build(
        {entry(0, 'a', 0, 0x4E01, 1, {"B"}), entry(0, 'a', 0, 0x4E02, 2, {"B", "A"}), entry(0, 'a', 0, 0x4E03, 3)}, 1);
    AuxIndexReader reader(data, true);
    EXPECT_EQ(reader.componentSets(), (std::vector<std::vector<std::string>>{{"A", "B"}, {"B"}}));
    std::map<uint32_t, uint16_t> ids;
    // Collected by character because the bucket itself is sorted by frequency, which would hide
    // what is tested here.
    for (const auto& e : reader.bucket(0, 'a')) ids[e.unicode] = e.componentSetID();
    EXPECT_EQ(ids, (std::map<uint32_t, uint16_t>{{0x4E01, 2}, {0x4E02, 1}, {0x4E03, 0}}));
}

// A bucket runs from the highest frequency down, then by character, then by second key. So 4E20
// with 9 leads, the entries with 5 follow by character, and 4E30 with 1 is last.
TEST(AuxIndex, bucketsOrderedAndFiltered) {
    auto [data, stats] = AuxIndexBuilder::build(
        {entry(0, 'd', 'x', 0x4E10, 5), entry(0, 'd', 0, 0x4E10, 5), entry(0, 'd', 'y', 0x4E05, 5),
         entry(0, 'd', 0, 0x4E20, 9), entry(0, 'd', 'x', 0x4E30, 1)},
        1);
    AuxIndexReader reader(data, false);
    auto bucket = reader.bucket(0, 'd');
    EXPECT_EQ(unicodes(bucket), (std::vector<uint32_t>{0x4E20, 0x4E05, 0x4E10, 0x4E10, 0x4E30}));
    EXPECT_EQ(bucket[2].aux2, 0);
    EXPECT_EQ(bucket[3].aux2, 'x');

    // Without a second key in the query, each character appears once, so 4E10 drops from two
    // entries to one.
    auto firstCodes = reader.lookup(0, 'd', std::nullopt);
    EXPECT_EQ(unicodes(firstCodes), (std::vector<uint32_t>{0x4E20, 0x4E05, 0x4E10, 0x4E30}));
    EXPECT_EQ(firstCodes[2].aux2, 0);  // the code without a second key wins the tie
    // A given second key must match exactly.
    EXPECT_EQ(unicodes(reader.lookup(0, 'd', uint8_t('x'))), (std::vector<uint32_t>{0x4E10, 0x4E30}));
    // Asking for 0 is not the same as leaving the key open: it finds only codes that have no
    // second key, so 4E05 with 'y' is left out.
    EXPECT_EQ(unicodes(reader.lookup(0, 'd', uint8_t(0))), (std::vector<uint32_t>{0x4E20, 0x4E10}));
    EXPECT_TRUE(reader.lookup(0, 'e', std::nullopt).empty());
}

// The file holds syllables 0 and 1 and keys a-z, so '{', the capital 'K' and syllable 2 each lie
// just outside a limit or in the wrong case.
TEST(AuxIndex, outOfRangeBucketsAreEmpty) {
    auto data = smallFile();
    AuxIndexReader reader(data, true);
    EXPECT_EQ(reader.bucket(1, 'k').size(), 1u);
    EXPECT_TRUE(reader.bucket(1, '{').empty());
    EXPECT_TRUE(reader.bucket(1, 'K').empty());
    EXPECT_TRUE(reader.bucket(2, 'k').empty());
    EXPECT_TRUE(reader.lookup(2, 'k', std::nullopt).empty());
    EXPECT_TRUE(reader.firstKeys(2).empty());

    // A bucket that ends beyond the entry array, or ends before it starts, reads as empty.
    auto damaged = data;
    // Slot 36 now claims entries 0 to 2 of an array of one. The checksum no longer matches after
    // this, which is why these readers open without verification.
    putU32(damaged, 64 + 4 * 37, 2);
    EXPECT_TRUE(AuxIndexReader(damaged, false).bucket(1, 'k').empty());
    // Start 1 and end 0: an unsigned subtraction would turn this into a huge length.
    putU32(damaged, 64 + 4 * 36, 1);
    putU32(damaged, 64 + 4 * 37, 0);
    EXPECT_TRUE(AuxIndexReader(damaged, false).bucket(1, 'k').empty());
}

// Gives each character one first key. 'i' beats 'c' even with the lower frequency, 2 against 9;
// otherwise the higher frequency wins, and on equal ones the earlier letter.
TEST(AuxIndex, firstKeysPreferTheLetterOverItsStandIn) {
    auto [data, stats] = AuxIndexBuilder::build(
        {entry(0, 'c', 0, 0x4E01, 9), entry(0, 'i', 0, 0x4E01, 2),  // listed under 'i': shown there
         entry(0, 'c', 0, 0x4E02, 4),  // only under 'c'
         entry(0, 'b', 0, 0x4E03, 5), entry(0, 'd', 0, 0x4E03, 5),  // equal: the earlier key
         entry(0, 'e', 0, 0x4E04, 1), entry(0, 'f', 0, 0x4E04, 8)},  // more frequent later key
        1);
    AuxIndexReader reader(data, false);
    EXPECT_EQ(reader.firstKeys(0),
              (std::map<uint32_t, uint8_t>{{0x4E01, 'i'}, {0x4E02, 'c'}, {0x4E03, 'b'}, {0x4E04, 'f'}}));
}

// Syllable ids must be below the count, so 416 is the first refused. The label with a NUL is given
// an explicit length, as a plain literal would end at the NUL, and "\xC3" is the start of a UTF-8
// sequence with nothing after it.
TEST(AuxIndex, builderRefusesInputTheFormatCannotHold) {
    struct Row {
        AuxInputEntry input;
        std::string message;
    };
    const std::string labelMessage = "Auxiliary component labels must be nonempty and cannot contain NULs";
    for (const Row& row : std::vector<Row>{
             {entry(416, 'a', 0, 0x4E00, 1), "Aux SyllableID 416 out of range"},
             {entry(0, 'A', 0, 0x4E00, 1), "Aux1 must be lowercase ASCII a-z, got 65"},
             {entry(0, '{', 0, 0x4E00, 1), "Aux1 must be lowercase ASCII a-z, got 123"},
             {entry(0, 'a', '!', 0x4E00, 1), "Aux2 must be 0 or lowercase ASCII a-z, got 33"},
             {entry(0, 'a', 0, 0x4E00, 1, {""}), labelMessage},
             {entry(0, 'a', 0, 0x4E00, 1, {std::string("a\0b", 3)}), labelMessage},
             {entry(0, 'a', 0, 0x4E00, 1, {"\xC3"}), "Auxiliary component labels must be valid UTF-8"},
         }) {
        // A good entry comes first, so the builder has to check more than the first one.
        EXPECT_EQ(invalidInputMessage([&] {
                      AuxIndexBuilder::build({entry(0, 'a', 0, 0x4E00, 1), row.input}, 416);
                  }),
                  row.message);
    }
}

// An entry stores its set number in 16 bits and 0 means none, which leaves 1 to 65535. Each entry
// here brings its own label and so its own set, making 65536 one too many.
TEST(AuxIndex, tooManyComponentSets) {
    std::vector<AuxInputEntry> entries;
    for (uint32_t i = 0; i < 65536; ++i) entries.push_back(entry(0, 'a', 0, 0x10000 + i, 1, {std::to_string(i)}));
    EXPECT_EQ(invalidInputMessage([&] { AuxIndexBuilder::build(entries, 1); }), "Too many auxiliary component sets");
    // Removing one entry reaches the limit exactly, and that must still build and open.
    entries.pop_back();
    EXPECT_EQ(AuxIndexReader(AuxIndexBuilder::build(entries, 1).data, true).componentSets().size(), 65535u);
}

// Some rows break two fields at once; the expected error then shows which check comes first.
TEST(AuxIndex, openingChecksRunInOrder) {
    const auto good = smallFile();
    auto withSets = AuxIndexBuilder::build({entry(0, 'a', 0, 0x4E00, 1, {"A", "B"})}, 1).data;  // labels "A\0B"
    const uint32_t setsOffset = getU32(withSets, 28);

    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        E::Case expected;
    };
    // Takes the file by value, so the good file stays intact for the next row.
    auto patched = [](std::vector<uint8_t> file, std::initializer_list<std::pair<size_t, uint32_t>> fields) {
        for (auto [offset, value] : fields) putU32(file, offset, value);
        return file;
    };
    // One byte short of a full header.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 63);
    auto badMagic = good;
    badMagic[3] = 'Y';
    auto badVersion = good;
    badVersion[4] = 2;
    auto twoNuls = withSets;
    // The set's offset leads to "A", a NUL and "B"; replacing the B leaves an empty label at the
    // end.
    twoNuls[getU32(withSets, setsOffset) + 2] = 0;  // "A\0\0"
    const std::string components = "auxiliary components";
    // The slot count must be 2 x 26 = 52, so 53 fails, and before the unaligned offset in the same
    // row is looked at. Alignment is checked before bounds: 284 is reported although the bucket
    // offsets at 0 lie in the header. Values such as 0xFFFFFFF8 would wrap to a small number if a
    // section's end were added up in 32 bits. In the sets, the first label must start right at
    // 296, and a set must end after its start and within the 304 bytes.
    std::vector<Row> rows = {
        {"63 bytes", truncated, E::truncatedFile{64, 63}},
        {"magic", badMagic, E::invalidMagic{BinaryFormat::auxMagic, BinaryFormat::readU32(badMagic.data())}},
        {"version", badVersion, E::unsupportedVersion{1, 2}},
        {"slot count first", patched(good, {{8, 53}, {16, 3}}), E::corruptedSectionBounds{"slotCount"}},
        {"unaligned offsets", patched(good, {{16, 68}, {20, 4}}), E::unalignedSection{"bucketOffsets", 68}},
        {"unaligned entries", patched(good, {{20, 284}, {16, 0}}), E::unalignedSection{"entries", 284}},
        {"offsets in header", patched(good, {{16, 0}}), E::corruptedSectionBounds{"bucketOffsets"}},
        {"offsets beyond end", patched(good, {{16, 0xFFFFFFF8}}), E::corruptedSectionBounds{"bucketOffsets"}},
        {"entries in header", patched(good, {{20, 56}}), E::corruptedSectionBounds{"entries"}},
        {"entry count huge", patched(good, {{12, 0xFFFFFFFF}}), E::corruptedSectionBounds{"entries"}},
        {"sets offset 0, count 3", patched(good, {{28, 0}, {32, 3}}), E::corruptedSectionBounds{components}},
        {"sets count 65536", patched(good, {{32, 65536}}), E::corruptedSectionBounds{components}},
        {"sets inside entries", patched(good, {{28, 280}}), E::corruptedSectionBounds{components}},
        {"sets unaligned", patched(good, {{28, 290}}), E::corruptedSectionBounds{components}},
        {"sets beyond end", patched(good, {{28, 0xFFFFFFF0}}), E::corruptedSectionBounds{components}},
        {"first label offset", patched(good, {{288, 297}}), E::corruptedSectionBounds{components}},
        {"set end beyond file", patched(good, {{292, 400}}), E::corruptedSectionBounds{components}},
        {"empty set", patched(good, {{292, 296}}), E::corruptedSectionBounds{components}},
        {"two NULs in a row", twoNuls, E::corruptedSectionBounds{components}},
    };
    auto badLabel = good;
    // Byte 296 is the first of the label, and 0xFF never occurs in UTF-8.
    badLabel[296] = 0xFF;
    rows.push_back({"label not UTF-8", badLabel, E::corruptedSectionBounds{components}});
    for (const auto& row : rows) {
        // Opened without verification, so the errors come from the structure checks and not from
        // the checksum.
        EXPECT_EQ(caught([&] { AuxIndexReader(row.file, false); }), row.expected) << row.name;
    }

    auto flipped = good;
    // The last byte is padding after the label, so no structure check looks at it and only the
    // checksum can notice the change.
    flipped.back() ^= 1;
    EXPECT_NO_THROW(AuxIndexReader(flipped, false));
    EXPECT_FALSE(AuxIndexReader(flipped, false).verifyIntegrity());
    // The error carries the stored checksum first and the computed one second.
    EXPECT_EQ(caught([&] { AuxIndexReader(flipped, true); }),
              E::Case(E::checksumMismatch{getU32(good, 24), BinaryFormat::crc32(flipped, 64)}));
}

// The rules apply in turn: higher frequency, then having a second key, then a first key other than
// 'c', then the smaller pair. A second key outweighs the dislike of 'c', so 'c', 'x' beats a bare
// 'd'.
TEST(AuxIndex, characterLookupKeepsTheBestCodePerCharacter) {
    struct Row {
        const char* name;
        std::vector<AuxInputEntry> entries;
        uint8_t first, second;
    };
    for (const Row& row : std::vector<Row>{
             {"higher frequency", {entry(0, 'b', 'y', 0x4E2D, 4), entry(0, 'd', 0, 0x4E2D, 5)}, 'd', 0},
             {"second key", {entry(0, 'd', 0, 0x4E2D, 5), entry(0, 'c', 'x', 0x4E2D, 5)}, 'c', 'x'},
             {"c is disfavoured", {entry(0, 'c', 'x', 0x4E2D, 5), entry(0, 'd', 'x', 0x4E2D, 5)}, 'd', 'x'},
             {"smaller pair", {entry(0, 'd', 'x', 0x4E2D, 5), entry(0, 'b', 'y', 0x4E2D, 5)}, 'b', 'y'},
             {"first stays on a tie", {entry(0, 'b', 'y', 0x4E2D, 5), entry(1, 'b', 'y', 0x4E2D, 5)}, 'b', 'y'},
         }) {
        auto result = AuxIndexBuilder::buildCharacterLookup(row.entries);
        // Two bytes for each of the 20992 characters from 4E00 to 9FFF.
        ASSERT_EQ(result.data.size(), 41984u);
        EXPECT_EQ(result.entryCount, 1) << row.name;
        // 4E2D is character 45 of the range, so its keys are at bytes 90 and 91.
        const size_t at = (0x4E2D - 0x4E00) * 2;
        EXPECT_EQ(result.data[at], row.first) << row.name;
        EXPECT_EQ(result.data[at + 1], row.second) << row.name;
    }
    // 3400 and A000 lie outside the range and are skipped without an error, while its first and
    // last characters are kept.
    auto edges = AuxIndexBuilder::buildCharacterLookup({entry(0, 'a', 'b', 0x3400, 1), entry(0, 'a', 'b', 0xA000, 1),
                                                        entry(0, 'e', 'f', 0x4E00, 1), entry(0, 'g', 'h', 0x9FFF, 1)});
    EXPECT_EQ(edges.entryCount, 2);
    // The two kept codes fill four bytes, and the rest must stay 0, which means no code.
    EXPECT_EQ(std::count(edges.data.begin(), edges.data.end(), 0), 41984 - 4);
    EXPECT_EQ(edges.data[0], 'e');
    EXPECT_EQ(edges.data[41983], 'h');
}
