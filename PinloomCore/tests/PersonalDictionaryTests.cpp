/*
 * Follows personal words from logged edits to lookups. Delta events are folded into one record per
 * word, the records are compiled into a user trie file, and a DictionaryBundle opens that file
 * beside the system dictionaries. The compiler tests check folding, filtering and file
 * replacement; the bundle tests check which files are required, what happens to damaged ones, and
 * which readers two bundles share. The last test runs the whole chain in order: log, compile,
 * acknowledge, reopen.
 */
#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/BinaryFormat.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/UserBigramBuilder.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/AtomicFile.h"
#include "platform/PlatformError.h"
#include "platform/tests/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace pinloom;
namespace fs = std::filesystem;
using Kind = UserDictDeltaEvent::Kind;
using pinloom::testing::TempDir;

namespace {

// Turns a two-letters-per-syllable code such as "vsgo" into the ids that lookups take. A code that
// does not parse fails the test but yields an empty path, so the test runs on without reading an
// empty optional.
std::vector<uint16_t> path(std::string_view code) {
    auto ids = UserDictCompiler::parsePinloomSyllableSequence(code);
    EXPECT_TRUE(ids) << code;
    return ids.value_or(std::vector<uint16_t>{});
}

// A tiny system dictionary: 中国 / 你好 in the trie, 中 in the aux index, one bigram.
void writeSystemFiles(const fs::path& dir, bool withTables) {
    auto dat = DATBuilder::build({DATInputWord{path("vsgo"), "中国", 200, 0, std::nullopt},
                                  DATInputWord{path("nihk"), "你好", 180, 0, std::nullopt}},
                                 uint16_t(PinloomSchema::syllableCount()));
    platform::writeFileAtomically((dir / DictionaryBundle::mainDATFilename).string(),
                                  std::span<const uint8_t>(dat.data));
    AuxInputEntry zhong{*PinloomSchema::syllableIDForPinloomCode("vs"), 'k', 'k', U'中', 200, {}};
    auto aux = AuxIndexBuilder::build({zhong}, uint16_t(PinloomSchema::syllableCount()));
    platform::writeFileAtomically((dir / DictionaryBundle::auxIndexFilename).string(),
                                  std::span<const uint8_t>(aux.data));
    auto bigram = BigramBuilder::build({BigramInputEntry{U'中', U'国', 200}}, -12);
    platform::writeFileAtomically((dir / DictionaryBundle::bigramFilename).string(),
                                  std::span<const uint8_t>(bigram.data));
    if (withTables) {
        auto table = AuxIndexBuilder::buildCharacterLookup({zhong});
        platform::writeFileAtomically((dir / CharAuxLookup::filename).string(), std::span<const uint8_t>(table.data));
        auto initials = InitialTopCharTable::build({DATInputWord{path("vs"), "中", 200, 0, std::nullopt}});
        platform::writeFileAtomically((dir / InitialTopCharTable::filename).string(),
                                      std::span<const uint8_t>(initials.data));
    }
}

// Returns at most 50 words in the reader's order. Comparing the whole vector also catches
// unexpected extra hits.
std::vector<std::string> words(const std::shared_ptr<const DATReader>& reader, const std::vector<uint16_t>& p) {
    std::vector<std::string> out;
    for (const auto& hit : reader->lookup(p, 50)) out.push_back(hit.word);
    return out;
}

}  // namespace

TEST(UserDictCompiler, applyDeltas) {
    using UserDictCompiler::applyDeltas;
    // "VS GO" is reduced to "vsgo" before the key is formed, so both commits land on one record: 1
    // + 1 = 2 uses, last used at 20. Otherwise the table would hold two records.
    auto table = applyDeltas({UserDictDeltaEvent(Kind::commit, "VS GO", "中国", 1, 10),
                              UserDictDeltaEvent(Kind::commit, "vsgo", "中国", 1, 20, true)},
                             {});
    ASSERT_EQ(table.size(), 1u);
    const auto& record = table.at("vsgo:中国");
    EXPECT_EQ(record.count, 2u);
    EXPECT_EQ(record.lastUsedAt, 20);
    EXPECT_EQ(record.pinyin, "vsgo");

    // The learned mark lasts until the first commit that is not learned. Here it goes from true to
    // false at time 2, and the learned commit at time 3 does not bring it back.
    auto learned = applyDeltas({UserDictDeltaEvent(Kind::commit, "ab", "甲", 1, 1, true)}, {});
    EXPECT_EQ(learned.at("ab:甲").isLearned, true);
    auto explicitNow = applyDeltas({UserDictDeltaEvent(Kind::commit, "ab", "甲", 1, 2, false)}, learned);
    EXPECT_EQ(explicitNow.at("ab:甲").isLearned, false);
    auto stillExplicit = applyDeltas({UserDictDeltaEvent(Kind::commit, "ab", "甲", 1, 3, true)}, explicitNow);
    EXPECT_EQ(stillExplicit.at("ab:甲").isLearned, false);

    // Deleting a word the table has never seen still leaves a record, with 0 uses and the time of
    // the deletion.
    auto deleted = applyDeltas({UserDictDeltaEvent(Kind::delete_, "cd", "乙", 0, 5)}, {});
    EXPECT_EQ(deleted.at("cd:乙").count, 0u);
    EXPECT_EQ(deleted.at("cd:乙").deletedAt, 5.0);

    // Both retracts must change nothing. The first names a word without a record and must not
    // create one; the second hits the learned 甲 but carries no commit time to take back. Comparing
    // whole tables shows that no key was added and no field moved.
    auto unchanged = applyDeltas({UserDictDeltaEvent(Kind::retract, "ef", "丙", 0, 5, true, 4.0),
                                  UserDictDeltaEvent(Kind::retract, "ab", "甲", 0, 5)},
                                 learned);
    EXPECT_EQ(unchanged, learned);
}

// Three of the seven records reach the trie: 中国, 你好 and hello. A record needs at least one use, a
// last use later than its deletion (10 and 10 counts as deleted) and a reading with a trie path.
// English text as short as "ok" is dropped too.
TEST(UserDictCompiler, compileDataKeepsActiveIndexableRecords) {
    std::vector<SyncableUserWord> records = {
        SyncableUserWord("vsgo", "中国", uint64_t(std::exp(12.0)) + 1, 0, 100),
        SyncableUserWord("nihk", "你好", 1, 0, 50),  // e^-12 of the reference: freq 0, still kept
        SyncableUserWord("ba", "删", 3, 0, 10, 10.0),  // deleted, not used since
        SyncableUserWord("da", "零", 0, 0, 10),  // never used
        SyncableUserWord("@en:ok", "ok", 5, 0, 10),  // short English word
        SyncableUserWord("@en:he", "hello", 1'000'000'000, 0, 10),  // special readings never set the reference
        SyncableUserWord(SyncableUserWord::bigramPinyin("中国"), "人", 4, 0, 10),  // pairs have no trie path
    };
    auto result = UserDictCompiler::compileData(records);
    auto reader = DATReader::fromBytes(result.data, true);
    // Three more than the 416 schema syllables, so the personal trie has a larger id range than
    // the system trie built above.
    EXPECT_EQ(reader->syllableCount(), 419);
    EXPECT_EQ(result.stats.entryCount, 3);

    auto zhongguo = reader->lookup(path("vsgo"), 10);
    ASSERT_EQ(zhongguo.size(), 1u);
    // 中国 has the highest count among the ordinary readings and so gets the top value. If hello's
    // 1'000'000'000 uses were the reference, 中国 would lie near e^-8.7 of it and score lower.
    EXPECT_EQ(zhongguo[0].freq, 255);
    EXPECT_EQ(zhongguo[0].flags, DATWordEntry::flagUserWord);
    EXPECT_EQ(zhongguo[0].usage, (CandidateUsage{records[0].count, 100}));
    auto nihao = reader->lookup(path("nihk"), 10);
    ASSERT_EQ(nihao.size(), 1u);
    EXPECT_EQ(nihao[0].freq, 0);
    EXPECT_EQ(words(reader, *UserDictCompiler::indexPath("@en:he")), std::vector<std::string>{"hello"});
    EXPECT_EQ(reader->lookup(*UserDictCompiler::indexPath("@en:he"), 1)[0].freq, 255);
    EXPECT_TRUE(reader->lookup(path("ba"), 10).empty());
    EXPECT_TRUE(reader->lookup(path("da"), 10).empty());
}

TEST(UserDictCompiler, recordsTheTrieCannotHoldAreLeftOutAndTheRestCompiles) {
    const std::string longest(DATBuilder::maxWordBytes, 'a');
    struct Case {
        const char* name;
        std::string text;
        bool kept;
    };
    // The limit is in bytes and inclusive. The last two texts break UTF-8 in different ways: bytes
    // that can never occur in it, and the first two bytes of a three-byte character without the
    // third.
    const std::vector<Case> cases = {
        {"atTheLimit", longest, true},
        {"overTheLimit", longest + "a", false},
        {"notUtf8", "\xff\xfe", false},
        {"truncatedSequence", "\xe4\xb8", false},
    };
    std::vector<SyncableUserWord> records = {SyncableUserWord("vsgo", "中国", 5, 0, 100)};
    for (const auto& c : cases) records.push_back(SyncableUserWord("@raw:ab", c.text, 3, 0, 50));
    auto result = UserDictCompiler::compileData(records);
    auto reader = DATReader::fromBytes(result.data, true);
    EXPECT_EQ(words(reader, path("vsgo")), std::vector<std::string>{"中国"});
    auto raw = words(reader, *UserDictCompiler::indexPath("@raw:ab"));
    for (const auto& c : cases) EXPECT_EQ(std::count(raw.begin(), raw.end(), c.text), c.kept ? 1 : 0) << c.name;
}

// Starts from a folder that everyone may read and enter (0755) and expects 0700, so the compile
// must tighten a folder that already exists, not just one it creates.
TEST(UserDictCompiler, replacingNarrowsTheSharedFolderToItsOwner) {
    TempDir dir;
    auto shared = dir.path / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    UserDictCompiler::compileAndAtomicReplace({SyncableUserWord("vsgo", "中国", 1, 0, 1)},
                                              (shared / "user_dict.bin").string());
    EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(UserDictCompiler, failedReplaceKeepsOldFile) {
    TempDir dir;
    auto dest = (dir.path / "deep" / "user_dict.bin").string();
    UserDictCompiler::compileAndAtomicReplace({SyncableUserWord("vsgo", "中国", 1, 0, 1)}, dest);
    auto before = platform::readFileBytes(dest);
    // Makes the write fail as if the disk were full. The old file must survive byte for byte, and
    // the folder must hold nothing else afterwards, so a temporary file may not be left behind.
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    EXPECT_THROW(UserDictCompiler::compileAndAtomicReplace({SyncableUserWord("nihk", "你好", 1, 0, 1)}, dest),
                 platform::PlatformError);
    // Clears the injected error so that it cannot reach a write in a later test.
    platform::setAtomicWriteFailureForTesting(0);
    EXPECT_EQ(platform::readFileBytes(dest), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "deep"), fs::directory_iterator()), 1);
}

TEST(DictionaryBundle, requiredAndOptionalMembers) {
    TempDir dir;
    writeSystemFiles(dir.path, false);
    // The last argument turns on checksum checking, as the test with the damaged files shows.
    auto bare = DictionaryBundle::open(dir.path.string(), std::nullopt, std::nullopt, true);
    EXPECT_FALSE(bare->charAuxLookup());
    EXPECT_FALSE(bare->initialTopChars());
    EXPECT_FALSE(bare->userDAT());
    EXPECT_FALSE(bare->userBigram());
    EXPECT_EQ(words(bare->mainDAT(), path("vsgo")), std::vector<std::string>{"中国"});

    writeSystemFiles(dir.path, true);
    auto full = DictionaryBundle::open(dir.path.string(), std::nullopt, std::nullopt, true);
    EXPECT_TRUE(full->charAuxLookup());
    EXPECT_TRUE(full->initialTopChars());

    // A character table of the wrong size fails the opening; a missing required file too.
    platform::writeFileAtomically((dir.path / CharAuxLookup::filename).string(), std::string_view("short"));
    EXPECT_THROW(DictionaryBundle::open(dir.path.string(), std::nullopt, std::nullopt, false), BinaryFormatError);
    // The bad table is removed first, so that the missing bigram file is the only thing left that
    // can fail the opening.
    fs::remove(dir.path / CharAuxLookup::filename);
    fs::remove(dir.path / DictionaryBundle::bigramFilename);
    EXPECT_ANY_THROW(DictionaryBundle::open(dir.path.string(), std::nullopt, std::nullopt, false));
}

TEST(DictionaryBundle, damagedPersonalFilesAreLeftOut) {
    TempDir dir;
    writeSystemFiles(dir.path, false);
    auto personal = dir.path / "shared";
    auto userDict = (personal / "user_dict.bin").string();
    UserDictCompiler::compileAndAtomicReplace({SyncableUserWord("vsgo", "中国", 1, 0, 1)}, userDict);
    UserBigramBuilder::compileAndAtomicReplace(
        {SyncableUserWord(SyncableUserWord::bigramPinyin("中国"), "人", 2, 0, 1)},
        (personal / "user_bigram.bin").string(), 2);
    auto good = DictionaryBundle::open(dir.path.string(), userDict, std::nullopt, true);
    ASSERT_TRUE(good->userDAT());
    EXPECT_TRUE(good->userBigram());  // found beside the personal trie

    auto bytes = platform::readFileBytes(userDict);
    bytes.back() ^= 0xFF;  // body damage: only a checksum check sees it
    platform::writeFileAtomically(userDict, std::span<const uint8_t>(bytes));
    // With checksums on, the flipped byte costs the bundle its personal trie, but the opening
    // still succeeds. With them off the same file is accepted, because its header is intact.
    EXPECT_FALSE(DictionaryBundle::open(dir.path.string(), userDict, std::nullopt, true)->userDAT());
    EXPECT_TRUE(DictionaryBundle::open(dir.path.string(), userDict, std::nullopt, false)->userDAT());
    bytes[0] = 'X';  // bad magic
    platform::writeFileAtomically(userDict, std::span<const uint8_t>(bytes));
    EXPECT_FALSE(DictionaryBundle::open(dir.path.string(), userDict, std::nullopt, false)->userDAT());
}

TEST(DictionaryBundle, replacingAndExcludingShareSystemReaders) {
    TempDir dir;
    writeSystemFiles(dir.path, true);
    auto userDict = (dir.path / "user_dict.bin").string();
    // Both words share the reading of the system word 中国 but differ from it in text, so each
    // lookup below shows which trie answered.
    UserDictCompiler::compileAndAtomicReplace(
        {SyncableUserWord("vsgo", "中果", 1, 0, 1), SyncableUserWord("vsgo", "钟国", 1, 0, 1)}, userDict);
    auto bundle = DictionaryBundle::open(dir.path.string(), userDict, std::nullopt, true);

    // These compare shared pointers, not contents: with nothing to exclude the very same bundle
    // comes back, and so it does further down when there is no personal trie to filter.
    EXPECT_EQ(bundle->excludingUserWords({}), bundle);
    auto hidden = bundle->excludingUserWords({{"vsgo", {"中果"}}});
    EXPECT_NE(hidden, bundle);
    EXPECT_EQ(hidden->mainDAT(), bundle->mainDAT());
    EXPECT_EQ(hidden->charAuxLookup(), bundle->charAuxLookup());
    EXPECT_EQ(words(hidden->userDAT(), path("vsgo")), std::vector<std::string>{"钟国"});
    EXPECT_EQ(words(hidden->mainDAT(), path("vsgo")), std::vector<std::string>{"中国"});

    auto withoutPersonal = bundle->replacingUserDictionaries(nullptr, nullptr);
    EXPECT_FALSE(withoutPersonal->userDAT());
    EXPECT_EQ(withoutPersonal->bigram(), bundle->bigram());
    EXPECT_EQ(withoutPersonal->excludingUserWords({{"vsgo", {"钟国"}}}), withoutPersonal);
}

TEST(PersonalDictionary, committedWordsReachTheReopenedBundle) {
    TempDir dir;
    writeSystemFiles(dir.path, false);
    auto shared = dir.path / "shared";
    platform::ensureDirectory(shared.string());
    // This local hides the helper function of the same name, hence ::words in the checks below.
    DeltaLog words((shared / "pending_deltas.log").string());
    words.append(UserDictDeltaEvent(Kind::commit, "vs go", "中果", 1, 100));
    words.append(UserDictDeltaEvent(Kind::commit, "@en:pi", "Pinloom", 2, 101));
    words.append(UserDictDeltaEvent(Kind::commit, "nihk", "拟好", 1, 102));
    // The delete at 103 follows the commit at 102. The record stays in the ledger but is no longer
    // active, so the compile leaves it out.
    words.append(UserDictDeltaEvent(Kind::delete_, "nihk", "拟好", 0, 103));

    auto batches = words.pending();
    std::vector<UserDictDeltaEvent> events;
    // Flattening in batch order keeps the delete after its commit. The batches themselves are
    // still needed, since acknowledge() takes them and not the events.
    for (const auto& batch : batches) events.insert(events.end(), batch.events.begin(), batch.events.end());
    auto ledger = UserDictCompiler::applyDeltas(events, {});
    std::vector<SyncableUserWord> records;
    for (const auto& [key, record] : ledger) records.push_back(record);
    auto userDict = (shared / "user_dict.bin").string();
    UserDictCompiler::compileAndAtomicReplace(records, userDict);
    // Acknowledging clears the pending files, so it comes after the trie has been written. In the
    // reverse order a failed compile would lose the edits.
    words.acknowledge(batches);
    EXPECT_FALSE(words.hasPendingFiles());

    auto bundle = DictionaryBundle::open(dir.path.string(), userDict, std::nullopt, true);
    ASSERT_TRUE(bundle->userDAT());
    EXPECT_EQ(::words(bundle->userDAT(), path("vsgo")), std::vector<std::string>{"中果"});
    EXPECT_EQ(::words(bundle->userDAT(), *UserDictCompiler::indexPath("@en:pi")), std::vector<std::string>{"Pinloom"});
    EXPECT_TRUE(bundle->userDAT()->lookup(path("nihk"), 10).empty());
}
