/*
 * Builds word tries from small word lists, checks the resulting bytes field by field, then reopens
 * them and queries the reader. The helpers form one path: word makes a DATInputWord, build turns a
 * list into file bytes, setU32 may damage those bytes, and open or openError hands them to
 * DATReader. The checksum covers the bytes from 64 on, so tests that need a damaged body to get
 * past opening switch verification off. Expected answers are written out as literals or worked out
 * again from the input words, and the tests share no mutable state.
 */
#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/PlatformError.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <unistd.h>

using namespace pinloom;
using E = BinaryFormatError;

namespace {

// Valid IDs run from 0 to 415, so the tests also use 416 itself as the first ID that must be
// refused.
constexpr uint16_t schemeSyllables = 416;

// The default frequency of 100 makes words tie unless a test says otherwise, which leaves their
// order to the text. An empty path or text is allowed here, because the builder skips such words
// instead of failing.
DATInputWord word(std::vector<uint16_t> path, std::string text, uint8_t freq = 100, uint8_t flags = 0,
                  std::optional<CandidateUsage> usage = std::nullopt) {
    return DATInputWord{std::move(path), std::move(text), freq, flags, usage};
}

std::vector<uint8_t> build(const std::vector<DATInputWord>& words, uint16_t syllableCount = schemeSyllables) {
    return DATBuilder::build(words, syllableCount).data;
}

std::shared_ptr<const DATReader> open(std::vector<uint8_t> bytes, bool verify = true) {
    return DATReader::fromBytes(std::move(bytes), verify);
}

uint32_t u32At(const std::vector<uint8_t>& file, size_t offset) { return BinaryFormat::readU32(file.data() + offset); }
// Writes little-endian, the order in which u32At reads the fields back. The stored checksum at 44
// is left alone, so a change at offset 64 or later no longer matches it, while a header change
// does not disturb it.
void setU32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + i] = uint8_t(value >> (8 * i));
}

std::vector<int32_t> int32Array(const std::vector<uint8_t>& file, size_t offset, size_t count) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(BinaryFormat::readI32(file.data() + offset + i * 4));
    return out;
}

std::vector<std::string> texts(const std::vector<DATWordHit>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.word);
    return out;
}

// Returns the error that opening raised. If the file opens, the result is an invalidInput case
// that no caller expects, so the comparison fails and prints "<opened>". Exceptions of other types
// are not caught and fail the test by themselves.
E::Case openError(const std::vector<uint8_t>& file, bool verify) {
    try {
        open(file, verify);
    } catch (const BinaryFormatError& error) {
        return error.errorCase();
    }
    return E::invalidInput{"<opened>"};
}

// Dereferences the optional without a check, so the code passed in must exist in the scheme.
uint16_t id(const char* code) { return *PinloomSchema::syllableIDForPinloomCode(code); }

}  // namespace

TEST(WordTrie, layoutOfEmptyAndOneWordTries) {
    struct Row {
        const char* name;
        std::vector<DATInputWord> words;
        uint32_t nodeCount, bucketCount, entryCount, poolSize;
        std::vector<int32_t> base, check, bucketOffsets;
        uint32_t offsets[5];  // base, check, bucket offsets, entries, pool
        uint32_t usageOffset;
        size_t totalBytes;
    };
    // Sections start on multiples of 8. In the one-word row, base takes 4 nodes × 4 bytes from 64
    // to 80, check ends at 96, two bucket offsets end at 104, one 8-byte entry ends at 112, and
    // the 3 pool bytes are padded to 120. Usage adds one 16-byte record, giving 136. Skipped words
    // must leave exactly the layout of the empty trie, whose single 4-byte node is padded to 72.
    std::vector<Row> rows = {
        {"empty", {}, 1, 0, 0, 0, {0}, {-2}, {0}, {64, 72, 80, 88, 88}, 0, 88},
        {"only skipped words",
         {word({}, "空"), word({3}, "")},
         1,
         0,
         0,
         0,
         {0},
         {-2},
         {0},
         {64, 72, 80, 88, 88},
         0,
         88},
        {"one word",
         {word({0}, "啊")},
         4,
         1,
         1,
         3,
         {1, 0, 3, -1},
         {-2, -1, 0, 2},
         {0, 1},
         {64, 80, 96, 104, 112},
         0,
         120},
        {"one word with usage",
         {word({0}, "啊", 7, 1, CandidateUsage{2, 1.5})},
         4,
         1,
         1,
         3,
         {1, 0, 3, -1},
         {-2, -1, 0, 2},
         {0, 1},
         {64, 80, 96, 104, 112},
         120,
         136},
    };
    for (const auto& row : rows) {
        auto [file, stats] = DATBuilder::build(row.words, schemeSyllables);
        ASSERT_EQ(file.size(), row.totalBytes) << row.name;
        EXPECT_EQ(u32At(file, 0), BinaryFormat::datMagic);
        EXPECT_EQ(BinaryFormat::readU16(file.data() + 6), schemeSyllables);
        EXPECT_EQ(u32At(file, 8), row.nodeCount) << row.name;
        EXPECT_EQ(u32At(file, 12), row.bucketCount) << row.name;
        EXPECT_EQ(u32At(file, 16), row.entryCount) << row.name;
        EXPECT_EQ(u32At(file, 20), row.poolSize) << row.name;
        // The five section offsets lie next to each other in the header, at 24, 28, 32, 36 and 40.
        // The usage offset stands apart at 48, behind the checksum, and is checked separately.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(u32At(file, 24 + 4 * i), row.offsets[i]) << row.name << " offset " << i;
        EXPECT_EQ(u32At(file, 44), BinaryFormat::crc32(file, 64)) << row.name;
        EXPECT_EQ(u32At(file, 48), row.usageOffset) << row.name;
        for (int i = 52; i < 64; ++i) EXPECT_EQ(file[i], 0) << row.name;
        // A child sits at base[parent] + ID + 1, and slot base[parent] is kept for the end of a
        // word. With one word on path {0}, the root's base 1 leads to state 2, whose base 3 leads
        // to the end state 3. That state holds -1 for bucket 0. In check, each used slot names its
        // parent, the root has -2 and the free slot 1 has -1.
        EXPECT_EQ(int32Array(file, row.offsets[0], row.nodeCount), row.base) << row.name;
        EXPECT_EQ(int32Array(file, row.offsets[1], row.nodeCount), row.check) << row.name;
        // There is one more offset than there are buckets, so that the last bucket also has an
        // end; even an empty trie stores a single 0.
        EXPECT_EQ(int32Array(file, row.offsets[2], row.bucketCount + 1), row.bucketOffsets) << row.name;
        EXPECT_EQ(stats, (DATBuildStats{row.nodeCount, row.bucketCount, row.entryCount, row.poolSize,
                                        int64_t(row.totalBytes), u32At(file, 44)}))
            << row.name;

        auto reader = open(file);
        EXPECT_EQ(reader->nodeCount(), row.nodeCount);
        EXPECT_TRUE(reader->verifyIntegrity());
        // In the one-word tries, ID 1 leads from the root to slot 1 + 1 + 1 = 3, which exists but
        // whose check names state 2. The look-up must therefore compare the parent and not just
        // find the slot in use.
        EXPECT_TRUE(reader->lookup(std::vector<uint16_t>{1}, 10).empty()) << row.name;
        EXPECT_TRUE(reader->prefixMatches(0, 'z', 10).empty()) << row.name;
        EXPECT_EQ(reader->prefixMatches(0, 'a', 10).size(), row.entryCount) << row.name;
        if (row.entryCount == 1) {
            auto hits = reader->lookup(std::vector<uint16_t>{0}, 10);
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].word, "啊");
            EXPECT_EQ(hits[0].charCount, 1);
            EXPECT_EQ(hits[0].usage.has_value(), row.usageOffset != 0);
        }
    }
}

TEST(WordTrie, openingChecksInOrder) {
    // Two words with usage so that every section, usage included, is present.
    const auto valid = build({word({0}, "啊", 9, 0, CandidateUsage{1, 2}), word({0, 5}, "阿姨", 200)});
    const uint32_t size = uint32_t(valid.size());
    using Mutation = std::function<void(std::vector<uint8_t>&)>;
    struct Row {
        const char* name;
        Mutation mutate;
        bool verify;
        E::Case expected;
    };
    // Taken before any mutation, because the mismatch error reports the checksum stored in the
    // header, and the last row leaves that field unchanged.
    const uint32_t stored = u32At(valid, 44);
    // Several rows break two things at once, and the error that comes back shows which check runs
    // first: magic, version, node count, the sections, and the checksum last. The large counts are
    // chosen to wrap in 32-bit arithmetic: 0xFFFFFFFF buckets plus one gives 0, 0x20000000 entries
    // of 8 bytes give 0, and a pool at 0xFFFFFFF8 with 9 bytes would end at 1. The bounds must
    // therefore be worked out in a wider type.
    std::vector<Row> rows = {
        {"63 bytes", [](auto& f) { f.resize(63); }, true, E::truncatedFile{64, 63}},
        {"bad magic and version", [](auto& f) { f[3] = 'X', f[4] = 2; }, true,
         E::invalidMagic{BinaryFormat::datMagic, BinaryFormat::magicValue("PDAX")}},
        {"bad version and zero nodes", [](auto& f) { f[4] = 2, setU32(f, 8, 0); }, true, E::unsupportedVersion{1, 2}},
        {"zero nodes before sections", [](auto& f) { setU32(f, 8, 0), setU32(f, 24, 3); }, true,
         E::corruptedSectionBounds{"nodes"}},
        {"nodes beyond signed states", [](auto& f) { setU32(f, 8, 0x80000000u); }, true,
         E::corruptedSectionBounds{"nodes"}},
        {"unaligned base", [](auto& f) { setU32(f, 24, 68); }, true, E::unalignedSection{"base", 68}},
        {"base inside header", [](auto& f) { setU32(f, 24, 56); }, true, E::corruptedSectionBounds{"base"}},
        {"check past the end", [size](auto& f) { setU32(f, 28, size); }, true, E::corruptedSectionBounds{"check"}},
        {"unaligned check before checksum", [](auto& f) { setU32(f, 28, 81), f[100] ^= 1; }, true,
         E::unalignedSection{"check", 81}},
        {"bucket count too large", [](auto& f) { setU32(f, 12, 0xFFFFFFFFu); }, true,
         E::corruptedSectionBounds{"bucketOffsets"}},
        {"entries before usage", [](auto& f) { setU32(f, 16, 0x20000000u); }, true,
         E::corruptedSectionBounds{"entries"}},
        {"pool size", [](auto& f) { setU32(f, 20, 0xFFFFFFF0u); }, true, E::corruptedSectionBounds{"utf8Pool"}},
        {"pool offset wraps 32 bits", [](auto& f) { setU32(f, 40, 0xFFFFFFF8u); }, true,
         E::corruptedSectionBounds{"utf8Pool"}},
        {"usage at 12", [](auto& f) { setU32(f, 48, 12); }, true, E::unalignedSection{"usage", 12}},
        {"usage past the end", [size](auto& f) { setU32(f, 48, size - 8); }, true, E::corruptedSectionBounds{"usage"}},
        {"checksum", [](auto& f) { f[70] ^= 0x40; }, true, E::checksumMismatch{stored, 0}},
    };
    for (const auto& row : rows) {
        auto file = valid;
        row.mutate(file);
        auto expected = row.expected;
        // The actual checksum depends on the mutated bytes, so the 0 in the table is only a
        // placeholder that is filled in here, after the mutation has run.
        if (auto* mismatch = std::get_if<E::checksumMismatch>(&expected))
            mismatch->actual = BinaryFormat::crc32(file, 64);
        EXPECT_EQ(openError(file, row.verify), expected) << row.name;
    }

    // Without verification a damaged body opens; verifyIntegrity reports it.
    auto damaged = valid;
    damaged.back() ^= 1;
    EXPECT_FALSE(open(damaged, false)->verifyIntegrity());
    // A usage offset of 0 means no usage section and is never checked.
    auto noUsage = valid;
    setU32(noUsage, 48, 0);
    auto reader = open(noUsage, false);
    EXPECT_FALSE(reader->hasUsage());
    EXPECT_EQ(reader->lookup(std::vector<uint16_t>{0}, 5)[0].usage, std::nullopt);
    // Exactly 64 bytes passes the size check and fails later.
    EXPECT_EQ(openError(std::vector<uint8_t>(valid.begin(), valid.begin() + 64), false),
              E::Case(E::corruptedSectionBounds{"base"}));
}

TEST(WordTrie, fileSystemErrorsPassThrough) {
    EXPECT_THROW(DATReader::open("/nonexistent/pinloom_dat.bin", false, platform::MappedFile::Mode::map),
                 platform::PlatformError);
    auto file = build({word({id("ni"), id("hk")}, "你好")});
    // The process ID keeps test processes that run at the same time from writing to the same file.
    std::string path = ::testing::TempDir() + "/word-trie-" + std::to_string(::getpid()) + ".bin";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    // The file has to stay on disk until both modes have opened it. Each reader is released at the
    // end of its pass, so neither still holds the file when it is removed.
    for (auto mode : {platform::MappedFile::Mode::map, platform::MappedFile::Mode::copy}) {
        auto reader = DATReader::open(path, true, mode);
        EXPECT_EQ(texts(reader->lookup(std::vector<uint16_t>{id("ni"), id("hk")}, 5)),
                  std::vector<std::string>{"你好"});
    }
    std::remove(path.c_str());
}

// Entries with the same path and text become one, which takes the highest frequency, all flags
// combined and the greatest usage. Here 10, 200 and 50 give 200, flags 0, 1 and 0 give 1, and {3,
// 5.0} and {3, 9.0} give {3, 9.0}. Inside a bucket the order is frequency descending, then text,
// so "b" comes before "c" at 200 and "a" follows at 100.
TEST(WordTrieBuilder, mergesAndOrdersWords) {
    auto reader = open(build({
        word({1}, "同", 10, 0, CandidateUsage{3, 5.0}),
        word({1}, "同", 200, 1, CandidateUsage{3, 9.0}),
        word({1}, "同", 50, 0, std::nullopt),
        word({1, 2}, "c", 200),
        word({1, 2}, "a", 100),
        word({1, 2}, "b", 200),
        word({2}, "同"),
        word({1, 5}, "x"),
    }));
    auto hits = reader->lookup(std::vector<uint16_t>{1}, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (DATWordHit{"同", 200, 1, 1, CandidateUsage{3, 9.0}}));
    EXPECT_EQ(texts(reader->lookup(std::vector<uint16_t>{1, 2}, 10)), (std::vector<std::string>{"b", "c", "a"}));
    // Buckets follow the paths: [1], [1, 2], [1, 5], [2].
    struct Row {
        std::vector<uint16_t> path;
        int64_t bucket;
    };
    for (const auto& row : std::vector<Row>{{{1}, 0}, {{1, 2}, 1}, {{1, 5}, 2}, {{2}, 3}})
        EXPECT_EQ(reader->bucketIndex(*reader->state(row.path)), row.bucket);
    // "同" under two paths is stored once: 3 + 1 + 1 + 1 + 1 pool bytes.
    EXPECT_EQ(reader->utf8PoolSize(), 7);
    // A word without usage gets a zero record once any word has one.
    EXPECT_EQ(reader->lookup(std::vector<uint16_t>{2}, 1)[0].usage, (CandidateUsage{0, 0}));
    // A skipped word's usage still asks for the section; without entries there is none.
    EXPECT_TRUE(open(build({word({3}, "x"), word({}, "y", 1, 0, CandidateUsage{1, 1})}))->hasUsage());
    EXPECT_FALSE(open(build({word({}, "y", 1, 0, CandidateUsage{1, 1})}))->hasUsage());
    // Usages the plain order calls equal still merge the same way in either order.
    auto zero = word({4}, "z", 1, 0, CandidateUsage{1, 0.0});
    auto negativeZero = word({4}, "z", 1, 0, CandidateUsage{1, -0.0});
    // 0.0 and -0.0 compare equal but differ in their sign bit. Comparing whole files shows whether
    // the merge picks the same one of them whichever came first.
    EXPECT_EQ(build({zero, negativeZero}), build({negativeZero, zero}));
}

TEST(WordTrieBuilder, refusesInputTheFormatCannotHold) {
    // Each character takes 3 bytes, so 86 of them make 258. Cutting at 255 leaves 85 whole
    // characters, the longest text accepted, and does not split one into ill-formed UTF-8.
    std::string long258;
    for (int i = 0; i < 86; ++i) long258 += "中";
    std::string long255 = long258.substr(0, 255);
    struct Row {
        const char* name;
        std::vector<DATInputWord> words;
        uint16_t syllableCount;
        std::string message;
    };
    // The exact message shows which fault is reported when there are several. In the first row 416
    // is named and not the later 500. In the second, the word without a path is skipped, and ID 9
    // is reported before the last word, whose ID and length are both bad. The ill-formed text
    // contains an encoded surrogate as well as a stray 0xFF, and the message spells those bytes
    // out as escapes.
    std::vector<Row> rows = {
        {"id equal to the count", {word({1, 416, 500}, "x")}, 416, "SyllableID 416 out of range 0..<416"},
        {"first offending word",
         {word({}, "skipped"), word({3}, "ok"), word({9}, "y"), word({12}, long258)},
         9,
         "SyllableID 9 out of range 0..<9"},
        {"no syllables declared", {word({0}, "x")}, 0, "SyllableID 0 out of range 0..<0"},
        {"text too long", {word({1}, long258)}, 416, "Word UTF-8 length 258 exceeds 255 bytes: " + long258},
        {"ill-formed text", {word({1}, "a\xFF\xED\xA0\x80")}, 416, "Word is not valid UTF-8: a\\xFF\\xED\\xA0\\x80"},
    };
    for (const auto& row : rows) {
        try {
            DATBuilder::build(row.words, row.syllableCount);
            ADD_FAILURE() << row.name << ": built";
        } catch (const BinaryFormatError& error) {
            EXPECT_EQ(error.errorCase(), E::Case(E::invalidInput{row.message})) << row.name;
        }
    }
    EXPECT_NO_THROW(DATBuilder::build({word({1}, long255)}, 416));
    // The limits are tested on plain counts, since a trie of this size would be impractical to
    // build. The first two counts are tried at 0x80000000, one past the largest signed 32-bit
    // value, and the last two at 0x100000000, one past the largest unsigned one.
    EXPECT_EQ(DATBuilder::formatLimitViolation(1000, 10, 100, 1000), std::nullopt);
    EXPECT_NE(DATBuilder::formatLimitViolation(0x80000000ull, 1, 1, 1), std::nullopt);
    EXPECT_NE(DATBuilder::formatLimitViolation(10, 0x80000000ull, 1, 1), std::nullopt);
    EXPECT_NE(DATBuilder::formatLimitViolation(10, 1, 0x100000000ull, 1), std::nullopt);
    EXPECT_NE(DATBuilder::formatLimitViolation(10, 1, 1, 0x100000000ull), std::nullopt);
    // Each count fits, but the sections together would need offsets past 32 bits.
    auto combined = DATBuilder::formatLimitViolation(0x20000000ull, 1, 0x10000000ull, 0x10000000ull);
    ASSERT_NE(combined, std::nullopt);
    EXPECT_NE(combined->find("32-bit offsets"), std::string::npos);
}

TEST(WordTrieReader, lookupPaths) {
    std::vector<DATInputWord> words;
    // Frequencies fall from 250 to 241, so the listed order is "a" to "j" and a limit or a hidden
    // word has a predictable effect.
    for (int i = 0; i < 10; ++i) words.push_back(word({id("ni")}, std::string(1, char('a' + i)), uint8_t(250 - i)));
    words.push_back(word({id("ni"), id("hk")}, "你好"));
    auto reader = open(build(words));
    int32_t ni = *reader->state(std::vector<uint16_t>{id("ni")});

    EXPECT_EQ(reader->state(std::vector<uint16_t>{}), std::nullopt);
    EXPECT_TRUE(reader->lookup(std::vector<uint16_t>{}, 5).empty());
    EXPECT_TRUE(reader->prefixMatches(std::vector<uint16_t>{}, 'h', 5).empty());
    EXPECT_EQ(reader->step(0, schemeSyllables), std::nullopt);
    EXPECT_EQ(reader->state(std::vector<uint16_t>{schemeSyllables}), std::nullopt);
    EXPECT_EQ(reader->step(-1, 0), std::nullopt);
    // The node count is the first number past the last state, so it must be refused just like a
    // negative state.
    EXPECT_EQ(reader->step(int32_t(reader->nodeCount()), 0), std::nullopt);
    EXPECT_EQ(reader->bucketIndex(-5), std::nullopt);
    // The end-of-word child stores a negative base and has no edges.
    const auto& data = reader->mappedData();
    // The base array starts right after the 64-byte header, and the end-of-word child sits at
    // base[ni] itself, with nothing added.
    int32_t end = BinaryFormat::readI32(data.data() + 64 + size_t(ni) * 4);
    EXPECT_LT(BinaryFormat::readI32(data.data() + 64 + size_t(end) * 4), 0);
    for (uint16_t s = 0; s < schemeSyllables; ++s) EXPECT_EQ(reader->step(end, s), std::nullopt);

    EXPECT_TRUE(reader->words(ni, 0).empty());
    EXPECT_TRUE(reader->words(ni, -1).empty());
    EXPECT_EQ(texts(reader->words(ni, 3)), (std::vector<std::string>{"a", "b", "c"}));
    // A frequency of 250 gives -12 × 5/255, about -0.235; by the same formula 255 would give 0.
    EXPECT_NEAR(reader->words(ni, 1)[0].logProb(), -12.0 * (1 - 250.0 / 255), 1e-12);

    // Only "a" and "c" are hidden. An unknown word, or a reading that leads to no bucket in this
    // trie, changes nothing, so "b" stays although "@bg:x" names it. The limit counts the words
    // left after hiding, which is why three still come back.
    auto hiding = reader->excludingUserWords({{"ni", {"a", "c", "not there"}}, {"@bg:x", {"b"}}, {"zzzz", {"q"}}});
    EXPECT_NE(hiding, reader);
    EXPECT_EQ(texts(hiding->words(ni, 3)), (std::vector<std::string>{"b", "d", "e"}));
    EXPECT_EQ(texts(reader->words(ni, 3)), (std::vector<std::string>{"a", "b", "c"}));  // original unchanged
    // When nothing new would be hidden, the same reader is returned and not a copy, so the
    // pointers compare equal. The next check expects this too when no reading matches a stored
    // word.
    EXPECT_EQ(hiding->excludingUserWords({{"ni", {"a"}}}), hiding);
    EXPECT_EQ(reader->excludingUserWords({{"niab", {"a"}}, {"ni", {}}}), reader);
    // Hiding adds up: the new reader also keeps what the earlier one hid, so "b" is still the
    // first word under ni.
    auto more = hiding->excludingUserWords({{"nihk", {"你好"}}});
    EXPECT_TRUE(more->lookup(std::vector<uint16_t>{id("ni"), id("hk")}, 5).empty());
    EXPECT_EQ(texts(more->words(ni, 1)), std::vector<std::string>{"b"});
}

TEST(WordTrieReader, damagedEntriesAreLeftOut) {
    auto file = build({word({1}, "甲", 200), word({1}, "乙", 150), word({1}, "丙", 100)});
    const uint32_t entries = u32At(file, 36);
    setU32(file, entries, 7);  // the first entry's text now ends past the 9-byte pool
    file[entries + 8 + 4] = 200;  // and the second's length runs far past it
    // Opening has to succeed here, so verification is off. The texts are checked against the pool
    // at look-up: 7 + 3 = 10 exceeds 9, and a length of 200 cannot fit, so two entries are dropped
    // while the third in the same bucket is still returned.
    auto reader = open(file, false);
    EXPECT_EQ(texts(reader->lookup(std::vector<uint16_t>{1}, 5)), std::vector<std::string>{"丙"});

    // Ill-formed text bytes come back with replacement characters.
    auto bad = build({word({1}, "ab")});
    bad[u32At(bad, 40)] = 0xFF;
    EXPECT_EQ(texts(open(bad, false)->lookup(std::vector<uint16_t>{1}, 1)), std::vector<std::string>{"\uFFFDb"});

    // Bucket offsets that run backwards or past the entries give nothing.
    auto backwards = build({word({1}, "a"), word({2}, "b")});
    // The offsets {0, 1, 2} become {0, 5, 2}. The first bucket then runs to 5 although there are 2
    // entries, and the second runs backwards from 5 to 2.
    setU32(backwards, u32At(backwards, 32) + 4, 5);
    auto r = open(backwards, false);
    EXPECT_TRUE(r->lookup(std::vector<uint16_t>{1}, 5).empty());
    EXPECT_TRUE(r->lookup(std::vector<uint16_t>{2}, 5).empty());
}

TEST(WordTrieReader, holdsWordAnswersAsTheListedWordsDo) {
    // "ab" is stored first in the text pool, so its first byte is the one damaged: it is listed as
    // "\uFFFDb". "乙" is hidden; "丁" has the length of the others and is not stored.
    auto file = build({word({id("ni")}, "ab", 250), word({id("ni")}, "甲"), word({id("ni")}, "乙"),
                       word({id("ni")}, "\uFFFD"), word({id("ni"), id("hk")}, "你好")});
    file[u32At(file, 40)] = 0xFF;
    auto reader = open(file, false)->excludingUserWords({{"ni", {"乙"}}});
    const int32_t ni = *reader->state(std::vector<uint16_t>{id("ni")});
    const int32_t nihk = *reader->state(std::vector<uint16_t>{id("ni"), id("hk")});
    const auto listed = texts(reader->words(ni, INT_MAX));
    ASSERT_NE(std::find(listed.begin(), listed.end(), "\uFFFDb"), listed.end());

    const std::vector<std::string> queries = {"\uFFFDb", "甲", "\uFFFD", "乙", "丁", "ab", "\xFF" "b", "", "你好", "甲甲"};
    // Besides the two states with words, this covers the root, which has none, and two numbers
    // that are not states; there both calls must come up empty without failing.
    for (int32_t state : {ni, nihk, 0, -5, int32_t(reader->nodeCount())}) {
        const auto words = state == ni ? listed : texts(reader->words(state, INT_MAX));
        for (const auto& text : queries) {
            const bool expected = std::find(words.begin(), words.end(), text) != words.end();
            EXPECT_EQ(reader->holdsWord(state, text), expected) << "state " << state << " text " << text;
        }
    }
    // These fixed answers keep the test meaningful if words and holdsWord were ever wrong in the
    // same way, which the comparison above could not notice.
    EXPECT_TRUE(reader->holdsWord(ni, "甲"));
    EXPECT_TRUE(reader->holdsWord(nihk, "你好"));
    EXPECT_FALSE(reader->holdsWord(ni, "乙"));
    EXPECT_FALSE(reader->holdsWord(ni, "ab"));
}

TEST(WordTrieReader, prefixMatchesOrderAndLimit) {
    // 'n' pairs with finals in the scheme's stored order; equal hits keep that order.
    auto finals = PinloomSchema::validFinals('n');
    ASSERT_GE(finals.size(), 3u);
    uint16_t first = *PinloomSchema::syllableID('n', finals[0]);
    uint16_t second = *PinloomSchema::syllableID('n', finals[1]);
    uint16_t third = *PinloomSchema::syllableID('n', finals[2]);
    uint16_t root = id("ni");
    // The words are given roughly in reverse of the expected order, so input order cannot produce
    // the result by chance. "深" has the highest frequency but lies two syllables below the root
    // path, and "你好" continues with 'h'; neither may appear among the matches for 'n'.
    auto reader = open(build({
        word({root, third}, "同", 100),
        word({root, second}, "同", 100),
        word({root, first}, "乙", 100),
        word({root, first}, "同", 100),
        word({root, second}, "高", 220),
        word({root, id("hk")}, "你好", 250),
        word({root, first, second}, "深", 255),
    }));
    // Keeps the syllable ID next to the text, because "同" occurs under three different syllables
    // and the text alone could not show their order.
    auto ranked = [&](const DATReader& r, int limit) {
        std::vector<std::pair<uint16_t, std::string>> got;
        for (const auto& m : r.prefixMatches(std::vector<uint16_t>{root}, 'n', limit)) {
            got.emplace_back(m.syllableID, m.hit.word);
        }
        return got;
    };
    // "高" leads with 220. The others tie at 100 and follow the order of the finals, and within the
    // first syllable "乙" comes before "同" by text.
    EXPECT_EQ(ranked(*reader, 10), (std::vector<std::pair<uint16_t, std::string>>{
                                       {second, "高"}, {first, "乙"}, {first, "同"}, {second, "同"}, {third, "同"}}));
    // A limit that cuts between equal hits keeps the earlier ones.
    EXPECT_EQ(ranked(*reader, 4), (std::vector<std::pair<uint16_t, std::string>>{
                                      {second, "高"}, {first, "乙"}, {first, "同"}, {second, "同"}}));
    // A hidden word is skipped and the next one takes its place within the limit.
    auto hiding = reader->excludingUserWords({{std::string("nin") + char(finals[0]), {"乙"}}});
    EXPECT_EQ(ranked(*hiding, 3),
              (std::vector<std::pair<uint16_t, std::string>>{{second, "高"}, {first, "同"}, {second, "同"}}));
    EXPECT_EQ(reader->prefixMatches(std::vector<uint16_t>{root}, 'n', 2).size(), 2u);
    EXPECT_TRUE(reader->prefixMatches(std::vector<uint16_t>{root}, 'N', 10).empty());
    EXPECT_TRUE(reader->prefixMatches(std::vector<uint16_t>{root}, 'n', 0).empty());
    EXPECT_EQ(reader->prefixMatches(std::vector<uint16_t>{root}, 'h', 10).size(), 1u);
}

TEST(WordTrieBuilder, sameBytesInAnyOrderAndEveryWordOnce) {
    std::mt19937 random(20240611);
    std::vector<DATInputWord> words;
    const char32_t han = 0x4E00;
    // The fixed seed makes the generated words repeat on every run. Every third word draws its IDs
    // from 0 to 7, which crowds paths together, and the others spread over all 416. Texts have at
    // most 4 characters of 3 bytes each, far below the 255-byte limit.
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint16_t> path(1 + random() % 4);
        for (auto& s : path) s = uint16_t(random() % (i % 3 == 0 ? 8 : schemeSyllables));  // shared prefixes
        std::string text;
        for (size_t k = 0, n = 1 + random() % 4; k < n; ++k) text += unicode::fromScalar(han + random() % 300);
        std::optional<CandidateUsage> usage;
        if (random() % 5 == 0) usage = CandidateUsage{random() % 4, double(random() % 1000)};
        words.push_back(word(path, text, uint8_t(random() % 256), uint8_t(random() % 2), usage));
        if (random() % 10 == 0) words.push_back(word(path, text, uint8_t(random() % 256)));  // repeats merge
    }
    auto first = DATBuilder::build(words, schemeSyllables);
    std::shuffle(words.begin(), words.end(), random);
    auto second = DATBuilder::build(words, schemeSyllables);
    ASSERT_EQ(first.data, second.data);
    std::reverse(words.begin(), words.end());
    ASSERT_EQ(DATBuilder::build(words, schemeSyllables).data, first.data);

    // Expected contents: per path the merged words, by frequency descending then text.
    std::map<std::vector<uint16_t>, std::map<std::string, DATWordHit>> expected;
    for (const auto& w : words) {
        // The merge rules are written out again here, independently of the builder. The first word
        // for a path and text is inserted whole, and later ones can only raise its frequency, add
        // flags or replace its usage with a greater one. The result does not depend on order, so
        // it does not matter that words has been shuffled and reversed.
        auto [it, inserted] = expected[w.syllables].try_emplace(
            w.word, DATWordHit{w.word, w.freq, uint8_t(unicode::scalars(w.word).size()), w.flags, w.usage});
        if (inserted) continue;
        auto& hit = it->second;
        hit.freq = std::max(hit.freq, w.freq);
        hit.flags |= w.flags;
        if (w.usage && (!hit.usage || *hit.usage < *w.usage)) hit.usage = w.usage;
    }
    auto reader = open(first.data);
    size_t total = 0;
    for (const auto& [path, byText] : expected) {
        std::vector<DATWordHit> want;
        for (auto [text, hit] : byText) {
            // Some words have usage, so the file has a usage section, and words without any read
            // back as a zero record instead of nullopt.
            if (!hit.usage) hit.usage = CandidateUsage{0, 0};
            want.push_back(hit);
        }
        // The map already yields the texts in byte order, and the stable sort keeps that order
        // among equal frequencies.
        std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.freq > b.freq; });
        ASSERT_EQ(reader->lookup(path, INT_MAX), want);
        total += want.size();
    }
    // The look-ups above visit only expected paths. Matching totals also rule out additional
    // entries or buckets stored under other paths.
    EXPECT_EQ(int64_t(total), reader->entryCount());
    EXPECT_EQ(int64_t(expected.size()), reader->bucketCount());
    EXPECT_EQ(first.stats.nodeCount, reader->nodeCount());
}

TEST(WordTrieReader, personalReadingsFoundAndHidden) {
    // The builder refuses IDs at or above the declared count, so the trie has to be built with the
    // count that belongs to the paths from indexPath.
    const uint16_t count = UserDictCompiler::personalSyllableCount();
    auto path = [](const char* reading) { return *UserDictCompiler::indexPath(reading); };
    auto reader = open(build({word(path("@emoji"), "😀", 255, 1), word(path("@en:he"), "hello", 200, 1),
                              word(path("@raw:a-b"), "a-b", 200, 1), word(path("nihk"), "你好", 200, 1)},
                             count));
    EXPECT_EQ(reader->syllableCount(), count);
    EXPECT_EQ(texts(reader->lookup(path("@en:he"), 5)), std::vector<std::string>{"hello"});
    EXPECT_EQ(texts(reader->lookup(path("@emoji"), 5)), std::vector<std::string>{"😀"});
    // Words are hidden by reading string, which must lead to the same path that indexPath gave
    // when the trie was built. "你好" is not listed and has to remain.
    auto hidden = reader->excludingUserWords({{"@en:he", {"hello"}}, {"@raw:a-b", {"a-b"}}});
    EXPECT_TRUE(hidden->lookup(path("@en:he"), 5).empty());
    EXPECT_TRUE(hidden->lookup(path("@raw:a-b"), 5).empty());
    EXPECT_EQ(texts(hidden->lookup(path("nihk"), 5)), std::vector<std::string>{"你好"});
}
