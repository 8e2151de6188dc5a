/*
 * Pins down the binary file of user word pairs from both ends: ledger records are filtered into
 * entries, entries are weighed, cut and written, and a reader turns a hashed pair back into a
 * score or a boost. The tests read header fields at fixed offsets as well as through the reader,
 * so a change of layout has to be made here too. Times are measured against one fixed moment,
 * which keeps scores repeatable. The later tests damage a finished file or make its replacement
 * fail, and check which error is raised and what stays on disk.
 */
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/UserBigramBuilder.h"
#include "PinloomCore/tests/DictFileTestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>

using namespace pinloom;
using namespace pinloom::testsupport;
using E = BinaryFormatError;
using Entry = UserBigramBuilder::Entry;

namespace {

constexpr double kNow = 1'700'000'000;

// Builds a ledger record last used an hour before kNow. The previous word goes into the reading
// field through bigramPinyin, which marks the record as a pair; an isLearned of nullopt stands for
// an unknown origin.
SyncableUserWord pair(const std::string& previous, const std::string& next, uint64_t count,
                      std::optional<bool> isLearned, uint64_t imported = 0) {
    return SyncableUserWord(SyncableUserWord::bigramPinyin(previous), next, count, imported, kNow - 3600, std::nullopt,
                            isLearned);
}

}  // namespace

TEST(UserBigram, pairHashFoldsOnlyAsciiLetters) {
    // Two empty words still hash the separator byte 0x1F, so this is the result of one FNV-1a
    // round and not the bare starting value.
    EXPECT_EQ(UserBigramHash::hash("", ""), 0xaf63d24c8601db8eull);
    EXPECT_EQ(UserBigramHash::hash("Hello", "World"), UserBigramHash::hash("hello", "world"));
    EXPECT_NE(UserBigramHash::hash("Éclair", "x"), UserBigramHash::hash("éclair", "x"));
    EXPECT_NE(UserBigramHash::hash("ab", "c"), UserBigramHash::hash("a", "bc"));  // the separator counts
    // FNV-1a of "a", 0x1F, "b" worked by hand.
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t byte : {uint8_t('a'), uint8_t(0x1F), uint8_t('b')}) h = (h ^ byte) * 0x100000001b3ull;
    EXPECT_EQ(UserBigramHash::hash("A", "B"), h);
}

TEST(UserBigram, trailingContextProbes) {
    using V = std::vector<std::string>;
    struct Row {
        std::string text;
        V probes;
    };
    // The text is read from its end. A text that ends in punctuation or an emoji gives no probe; a
    // trailing ASCII run gives one probe of at most 12 characters, so 20 letters leave the last
    // 12. Otherwise the last four characters are kept and shortened from the front: "今天天气好" gives
    // four probes from "天天气好" down to "好". Blanks are dropped between Chinese characters but end
    // an ASCII word.
    for (const Row& row : std::vector<Row>{
             {"", {}},
             {" \t ", {}},
             {"你好\n", {}},
             {"你好。", {}},
             {"你好，", {}},
             {"hello,", {}},
             {"你好😀", {}},
             {"hello world", {"world"}},
             {"我爱ABC", {"ABC"}},
             {"ABC我", {"ABC我", "BC我", "C我", "我"}},
             {"今 天", {"今天", "天"}},
             {"今天天气好", {"天天气好", "天气好", "气好", "好"}},
             {"今天天气好 \t", {"天天气好", "天气好", "气好", "好"}},
             {"说，好", {"好"}},
             {"abcdefghijklmnopqrst", {"ijklmnopqrst"}},
             {"x 12ab", {"12ab"}},
             {"x my_var", {"var"}},  // punctuation such as _ ends the collected text
         }) {
        EXPECT_EQ(UserBigramHash::trailingContextProbes(row.text), row.probes) << row.text;
    }
}

TEST(UserBigram, emptyAndOneEntryFiles) {
    auto empty = UserBigramBuilder::build(std::vector<Entry>{}, kNow);
    ASSERT_EQ(empty.data.size(), 64u);
    // The fields are entry count, total bytes, maximum boost and checksum. With nothing after the
    // 64-byte header the checksum is 0, and the default boost 4.2 is stored as 4200 thousandths at
    // offset 20.
    EXPECT_EQ(empty.stats, (UserBigramBuildStats{0, 64, 4.2, 0}));
    EXPECT_EQ(getU32(empty.data, 0), UserBigramBuilder::magic);
    EXPECT_EQ(getU32(empty.data, 0), BinaryFormat::magicValue("PUBG"));
    EXPECT_EQ(getU16(empty.data, 4), 1);
    EXPECT_EQ(getU32(empty.data, 12), 64u);
    EXPECT_EQ(getU32(empty.data, 16), 64u);
    EXPECT_EQ(getU32(empty.data, 20), 4200u);
    UserBigramReader emptyReader(empty.data, true);
    EXPECT_EQ(emptyReader.quantizedScore("a", "b"), std::nullopt);
    EXPECT_EQ(emptyReader.contextBoost("a", "b"), std::nullopt);

    auto one = UserBigramBuilder::build({Entry{"今天", "天气", 1, 0, false}}, kNow);
    ASSERT_EQ(one.data.size(), 80u);  // one key and one score, padded to 8
    EXPECT_EQ(one.stats, (UserBigramBuildStats{1, 80, 4.2, BinaryFormat::crc32(one.data, 64)}));
    EXPECT_EQ(getU32(one.data, 8), 1u);
    EXPECT_EQ(getU32(one.data, 16), 72u);
    EXPECT_EQ(BinaryFormat::readU64(one.data.data() + 64), UserBigramHash::hash("今天", "天气"));
    // Weight ln 2 against the reference 1.0: 0.693 x 215 + 40.
    EXPECT_EQ(one.data[72], 189);
    UserBigramReader reader(one.data, true);
    EXPECT_EQ(reader.quantizedScore("今天", "天气"), 189);
    EXPECT_EQ(reader.quantizedScore("今天", ""), std::nullopt);
    // A score maps linearly onto the boost: 189 / 255 of 4.2 is about 3.11.
    EXPECT_DOUBLE_EQ(*reader.boost("今天", "天气"), 189 / 255.0 * 4.2);
}

TEST(UserBigram, weightsAndScores) {
    // Explicit and used just now: 0.8 + ln 2 is the reference and scores 255.
    auto [data, stats] =
        UserBigramBuilder::build({Entry{"a", "b", 1, kNow, true}, Entry{"c", "d", 1, kNow - 45 * 86400, false},
                                  Entry{"e", "f", 1, kNow + 100, false}},
                                 kNow);
    UserBigramReader reader(data, true);
    // The heaviest of the three pairs is the reference that the others are divided by. The pair
    // c-d weighs 0.693 x 0.65 = 0.451, which gives 0.451 / 1.493 x 215 + 40, rounded to 105; e-f
    // keeps its full 0.693 and scores 140.
    const double reference = 0.8 + std::log(2.0);
    EXPECT_EQ(reader.quantizedScore("a", "b"), 255);
    EXPECT_DOUBLE_EQ(*reader.boost("a", "b"), 4.2);
    // One half-life old: recency 0.3 + 0.35.
    EXPECT_EQ(reader.quantizedScore("c", "d"), uint8_t(std::round(std::log(2.0) * 0.65 / reference * 215 + 40)));
    // A use in the future counts as unknown age.
    EXPECT_EQ(reader.quantizedScore("e", "f"), uint8_t(std::round(std::log(2.0) / reference * 215 + 40)));
}

TEST(UserBigram, duplicatesAndTheCutDoNotDependOnOrder) {
    // Folding makes both entries the same pair, and the one that weighs ln 21 must win over the
    // one that weighs ln 2.
    auto twice = UserBigramBuilder::build({Entry{"A", "b", 1, 0, false}, Entry{"a", "b", 20, 0, false}}, kNow);
    EXPECT_EQ(twice.stats.entryCount, 1);
    EXPECT_EQ(UserBigramReader(twice.data, true).quantizedScore("a", "b"), 255);  // the heavier one

    std::vector<Entry> entries;
    // Counts run from 2 for w0 to 10002 for w10000. With the two ties that makes 10003 pairs for a
    // limit of 10001, so two of the three pairs of count 2 have to go and one stays.
    for (int i = 0; i <= 10000; ++i) entries.push_back(Entry{"w" + std::to_string(i), "x", uint64_t(i + 2), 0, false});
    // Equal weights at the cut: which pairs survive must not depend on the input order either.
    entries.push_back(Entry{"tie1", "x", 2, 0, false});
    entries.push_back(Entry{"tie2", "x", 2, 0, false});
    auto forward = UserBigramBuilder::build(entries, kNow, 10001);
    std::reverse(entries.begin(), entries.end());
    auto backward = UserBigramBuilder::build(entries, kNow, 10001);
    EXPECT_EQ(forward.data, backward.data);
    UserBigramReader reader(forward.data, true);
    EXPECT_EQ(reader.entryCount(), 10001);
    EXPECT_TRUE(reader.quantizedScore("w1", "x").has_value());
    EXPECT_TRUE(reader.quantizedScore("w10000", "x").has_value());
    int survivorsOfWeightLn3 = reader.quantizedScore("w0", "x").has_value() +
                               reader.quantizedScore("tie1", "x").has_value() +
                               reader.quantizedScore("tie2", "x").has_value();
    EXPECT_EQ(survivorsOfWeightLn3, 1);

    // The list is reversed by now, so its first 10001 entries are tie2, tie1 and w10000 down to
    // w2. They are all distinct, and the default limit of 10000 drops one.
    entries.resize(10001);
    EXPECT_EQ(UserBigramBuilder::build(entries, kNow).stats.entryCount, 10000);
    EXPECT_EQ(UserBigramBuilder::build(entries, kNow, 0).stats.entryCount, 0);
}

TEST(UserBigram, builderRefusesWhatTheHeaderCannotHold) {
    struct Row {
        double maxBoost;
        int64_t maxEntries;
        std::string message;
    };
    // The boost is stored as a signed 32-bit number of thousandths. 0.0004 rounds to 0 and is
    // refused, while 2147483.648 would need 2^31, one more than fits. NaN fails the test for being
    // positive; infinity passes it and is refused as too large.
    for (const Row& row : std::vector<Row>{
             {0, 10, "maxBoost must be positive"},
             {-1, 10, "maxBoost must be positive"},
             {std::nan(""), 10, "maxBoost must be positive"},
             {0.0004, 10, "maxBoost must be at least 0.0005 to be stored in thousandths"},
             {2147483.648, 10, "maxBoost is too large to be stored in thousandths"},
             {INFINITY, 10, "maxBoost is too large to be stored in thousandths"},
             {1, -1, "maxEntries must not be negative"},
         }) {
        EXPECT_EQ(invalidInputMessage([&] {
                      UserBigramBuilder::build({Entry{"a", "b", 1, 0, false}}, kNow, row.maxEntries, row.maxBoost);
                  }),
                  row.message)
            << row.maxBoost;
    }
    EXPECT_EQ(getU32(UserBigramBuilder::build(std::vector<Entry>{}, kNow, 1, 0.0005).data, 20), 1u);
}

TEST(UserBigram, ledgerRecordsThatBecomePairs) {
    // Its count of 5 would be enough for a learned pair, so the deletion mark alone keeps it out.
    auto deleted = pair("删", "除", 5, true);
    deleted.markDeleted(kNow);
    std::vector<SyncableUserWord> words = {
        pair("今天", " 天气\n", 2, true),  // learned, total 2; next word trimmed
        pair("learned", "once", 1, true),  // learned, total 1: not yet
        pair("unknown", "once", 1, std::nullopt),  // unknown origin counts as learned
        pair("imported", "one", 1, std::nullopt, 1),  // imported uses count
        pair("explicit", "once", 1, false),  // explicit, total 1
        pair("explicit", "never", 0, false),  // explicit, total 0
        pair("一二三四五六七八九十一二三", "x", 9, true),  // previous word of 13 characters
        pair("x", "   ", 9, true),  // next word empty after trimming
        SyncableUserWord("@bg:", "x", 9, 0, kNow, std::nullopt, true),  // no previous word
        SyncableUserWord("nihao", "你好", 9),  // not a pair
        deleted,
    };
    // A learned pair needs a total of 2, own and imported uses added together, and an explicit one
    // needs 1. Entries come out in the order of the records, which the indexes below rely on.
    auto entries = UserBigramBuilder::entries(words);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& e : entries) pairs.emplace_back(e.previous, e.next);
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"今天", "天气"}, {"imported", "one"}, {"explicit", "once"}}));
    EXPECT_EQ(entries[0], (Entry{"今天", "天气", 2, kNow - 3600, false}));
    EXPECT_TRUE(entries[2].isExplicit);

    auto built = UserBigramBuilder::build(words, kNow);
    UserBigramReader reader(built.data, true);
    EXPECT_EQ(reader.entryCount(), 3);
    // The most specific probe with a pair wins.
    EXPECT_DOUBLE_EQ(*reader.contextBoost("我说今天", "天气"), *reader.boost("今天", "天气"));
    EXPECT_EQ(reader.contextBoost("今天。", "天气"), std::nullopt);
}

TEST(UserBigram, contextBoostTriesLongerProbesFirst) {
    auto [data, stats] =
        UserBigramBuilder::build({Entry{"气好", "啊", 1, 0, false}, Entry{"好", "啊", 50, 0, false}}, kNow);
    UserBigramReader reader(data, true);
    // The probes "天天气好" and "天气好" have no pair, so "气好" answers before "好" is tried. Its boost is
    // the lower of the two, which shows that length decides and not score.
    EXPECT_DOUBLE_EQ(*reader.contextBoost("今天天气好", "啊"), *reader.boost("气好", "啊"));
    EXPECT_LT(*reader.boost("气好", "啊"), *reader.boost("好", "啊"));
    EXPECT_EQ(reader.contextBoost("今天天气好", ""), std::nullopt);
}

TEST(UserBigram, openingChecksRunInOrder) {
    const auto good = UserBigramBuilder::build({Entry{"a", "b", 3, 0, false}, Entry{"c", "d", 3, 0, false}}, kNow).data;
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
    // The good file has its keys at 64 and its two scores at 80, and it ends at 88. Scores moved
    // to 88 are aligned but lie past the end, and keys at 8 are aligned but inside the header. A
    // maximum boost of 0xFFFFFFFF reads as -1. Rows with two damaged fields show which check comes
    // first.
    std::vector<Row> rows = {
        {"63 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 63), E::truncatedFile{64, 63}},
        {"magic", patched({{0, BinaryFormat::bigramMagic}}),
         E::invalidMagic{UserBigramBuilder::magic, BinaryFormat::bigramMagic}},
        {"version", patched({{4, 0x00000002}}), E::unsupportedVersion{1, 2}},
        {"max boost 0 first", patched({{20, 0}, {12, 60}}), E::corruptedSectionBounds{"maxBoost"}},
        {"max boost negative", patched({{20, 0xFFFFFFFF}}), E::corruptedSectionBounds{"maxBoost"}},
        {"keys 60 before bounds", patched({{12, 60}, {8, 0xFFFFFFFF}}), E::unalignedSection{"keys", 60}},
        {"scores unaligned", patched({{16, 81}}), E::unalignedSection{"scores", 81}},
        {"keys in header", patched({{12, 8}}), E::corruptedSectionBounds{"keys"}},
        {"count huge", patched({{8, 0xFFFFFFFF}}), E::corruptedSectionBounds{"keys"}},
        {"scores past end", patched({{16, 88}}), E::corruptedSectionBounds{"scores"}},
        {"scores offset huge", patched({{16, 0xFFFFFFF8}}), E::corruptedSectionBounds{"scores"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(caught([&] { UserBigramReader(row.file, false); }), row.expected) << row.name;

    auto zeroScore = good;
    // Bytes 80 and 81 are the two scores. Opened without the checksum check the file is accepted,
    // and a stored score of 0 means no boost at all instead of a boost of 0.
    zeroScore[80] = 0;
    zeroScore[81] = 0;
    UserBigramReader reader(zeroScore, false);
    EXPECT_FALSE(reader.verifyIntegrity());
    EXPECT_EQ(reader.quantizedScore("a", "b"), 0);
    EXPECT_EQ(reader.boost("a", "b"), std::nullopt);
    EXPECT_EQ(caught([&] { UserBigramReader(zeroScore, true); }),
              E::Case(E::checksumMismatch{getU32(good, 24), BinaryFormat::crc32(zeroScore, 64)}));
}

TEST(UserBigram, compileReplacesTheFileWhole) {
    ScratchDir dir;
    // Nothing here makes the folder Shared first; the replacement has to create it.
    const std::string destination = (dir.path / "Shared" / "user_bigram.bin").string();
    auto stats = UserBigramBuilder::compileAndAtomicReplace({pair("今天", "天气", 3, true)}, destination, kNow);
    EXPECT_EQ(stats.entryCount, 1);
    auto reader = UserBigramReader::open(destination, true);
    EXPECT_TRUE(reader->boost("今天", "天气").has_value());
    EXPECT_EQ(platform::readFileBytes(destination).size(), size_t(stats.totalBytes));
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path / "Shared")->path().filename(), "user_bigram.bin");
}

TEST(UserBigram, failedReplaceKeepsTheOldFileAndNoTemporary) {
    ScratchDir dir;
    const std::string destination = (dir.path / "user_bigram.bin").string();
    UserBigramBuilder::compileAndAtomicReplace({pair("旧", "词", 3, true)}, destination, kNow);
    const auto before = platform::readFileBytes(destination);

    // A full disk while writing.
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    try {
        UserBigramBuilder::compileAndAtomicReplace({pair("新", "词", 3, true)}, destination, kNow);
        ADD_FAILURE() << "no error";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.errorNumber(), ENOSPC);
    }
    // The forced failure has to be switched off before the next part, which writes a file by the
    // same atomic route.
    platform::setAtomicWriteFailureForTesting(0);
    EXPECT_EQ(platform::readFileBytes(destination), before);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"user_bigram.bin"});

    // A rename that cannot replace the destination (a folder with something in it).
    const std::string folder = (dir.path / "busy.bin").string();
    std::filesystem::create_directory(folder);
    platform::writeFileAtomically(folder + "/keep", std::string_view("x"));
    try {
        UserBigramBuilder::compileAndAtomicReplace({pair("新", "词", 3, true)}, folder, kNow);
        ADD_FAILURE() << "no error";
    } catch (const platform::PlatformError& error) {
        // Systems differ in the error for a rename onto a folder that is not empty, so both are
        // accepted.
        EXPECT_TRUE(error.errorNumber() == EISDIR || error.errorNumber() == ENOTEMPTY) << error.errorNumber();
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"busy.bin", "user_bigram.bin"}));
    EXPECT_EQ(platform::readFileText(folder + "/keep"), "x");

    // A build error touches nothing.
    EXPECT_NO_THROW(UserBigramBuilder::compileAndAtomicReplace({}, destination, kNow));
    // The empty list of words built a valid file without pairs, and that file has replaced the old
    // one.
    EXPECT_EQ(UserBigramReader::open(destination, true)->entryCount(), 0);
}
