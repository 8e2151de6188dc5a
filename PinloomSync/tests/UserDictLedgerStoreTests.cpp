/*
 * Runs a user dictionary ledger against real files in a temporary directory: a JSON checkpoint
 * holding the whole state, and a journal of changes made since. Changes enter through one store,
 * and a second store opened on the same path then shows what the disk alone gives back, so a
 * difference between the two means something was lost or replayed wrongly. The LedgerApply cases
 * skip the files and call the static apply and stage on a bare State. Time comes from one manual
 * clock, and failures are provoked by editing the files directly or through the write failure
 * hook.
 */
#include "PinloomSync/ledger/UserDictLedgerStore.h"

#include "LedgerTestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/tests/SpecialFileSupport.h"
#include "platform/tests/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pinloom {
namespace {

using ledger_test::word;
using json = nlohmann::json;
using Kind = UserDictDeltaEvent::Kind;
using Store = UserDictLedgerStore;

// The manual clock starts here, and the name of a journal set aside ends in these whole seconds.
constexpr double kStart = 1'800'000'000;

// With learned left unset, a single use of a word pair is only staged. An explicit false sends the
// pair straight to pending.
UserDictDeltaEvent commit(const std::string& pinyin, const std::string& text, uint32_t n, double at,
                          std::optional<bool> learned = std::nullopt) {
    return UserDictDeltaEvent(Kind::commit, pinyin, text, n, at, learned);
}
UserDictDeltaEvent deletion(const std::string& pinyin, const std::string& text, double at) {
    return UserDictDeltaEvent(Kind::delete_, pinyin, text, 0, at);
}
// The last argument names the time of the commit being taken back. The event itself is dated one
// second later, so it sorts after that commit: of = 10 gives an event at 11 that targets 10.
UserDictDeltaEvent retraction(const std::string& pinyin, const std::string& text, double of) {
    return UserDictDeltaEvent(Kind::retract, pinyin, text, 0, of + 1, std::nullopt, of);
}

// Binary mode keeps the bytes exact for comparison. A file that can't be opened reads as an empty
// string, not as an error.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file, and the temporary stream closes at the end of the statement, so the
// bytes can be read by the next one. It does not create the parent directory, which therefore has
// to exist first.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Counts newlines, so a torn last line without one is not included.
size_t lineCount(const std::string& path) {
    auto text = readText(path);
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// The mask drops the file type and keeps the permission bits. If stat fails, the zeroed struct
// gives mode 0, which fails a comparison with 0600 or 0700 instead of comparing garbage.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Each test gets a new fixture and so starts without the shared directory. The directory member
// must stay declared before the two paths, because their initializers call it.
class LedgerStoreTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // All stores of a test share this clock, so advancing it moves time for each of them.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(kStart);
    std::string ledger = dir.at("shared/user_dict_ledger.json");
    std::string journal = dir.at("shared/user_dict_journal.jsonl");

    // Only the ledger path is handed over; the store places its journal beside it. A new store has
    // no state in memory, so what it returns must have come from the files.
    std::unique_ptr<Store> open() { return std::make_unique<Store>(ledger, clock); }
    // What a new process reads from disk.
    Store::State reloaded() { return open()->load(false); }
};

TEST_F(LedgerStoreTest, missingLedgerIsEmptyUntilTheFirstChangeWritesACheckpoint) {
    auto store = open();
    EXPECT_EQ(store->load(true), Store::State());
    // Loading alone must not create the directory, even when migration is allowed.
    EXPECT_FALSE(std::filesystem::exists(dir.at("shared")));

    store->applyAndSave({commit("ni", "你", 1, 10)});
    EXPECT_TRUE(std::filesystem::exists(ledger));
    // With no checkpoint on disk the first change is saved as a full checkpoint, and only the
    // second one starts a journal.
    EXPECT_FALSE(std::filesystem::exists(journal));
    store->applyAndSave({commit("ni", "你", 1, 11)});
    EXPECT_EQ(lineCount(journal), 2u);  // the line binding it to its checkpoint, then the change
    EXPECT_EQ(store->journalEntries(), 1);

    EXPECT_EQ(modeOf(dir.at("shared")), 0700u);
    EXPECT_EQ(modeOf(ledger), 0600u);
    EXPECT_EQ(modeOf(journal), 0600u);
    EXPECT_EQ(reloaded(), store->load(true));
    // One use comes from the checkpoint and one from the journal line, which gives 2.
    EXPECT_EQ(reloaded().pending.at("ni:你").delta->count, 2u);
}

TEST_F(LedgerStoreTest, theJournalHoldsAtMost127Changes) {
    auto store = open();
    store->applyAndSave({commit("a", "啊", 1, 1)});  // the first checkpoint
    for (int i = 0; i < 127; ++i) store->applyAndSave({commit("a", "啊", 1, 2 + i)});
    EXPECT_EQ(store->journalEntries(), 127);
    // 127 changes plus the binding line make 128 lines, so the line count is one more than
    // journalEntries.
    EXPECT_EQ(lineCount(journal), 128u);
    EXPECT_EQ(reloaded(), store->load(true));

    // The 128th change finds the journal full and folds everything into a new checkpoint. The
    // count is then 1 + 127 + 1 = 129.
    store->applyAndSave({commit("a", "啊", 1, 500)});
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(store->journalEntries(), 0);
    EXPECT_EQ(reloaded().pending.at("a:啊").delta->count, 129u);
}

TEST_F(LedgerStoreTest, aTornLastLineCostsOnlyThatChange) {
    auto store = open();
    // The first of the four goes into the checkpoint, so the journal holds three. That is why 4
    // pending words and 3 journal entries are expected below.
    for (int i = 0; i < 4; ++i) store->applyAndSave({commit("w" + std::to_string(i), "字", 1, 1 + i)});
    // No newline is written, just as when a process dies in the middle of an append.
    std::ofstream(journal, std::ios::app) << R"({"applyEvents":{"_0":[{"kind":"com)";

    auto after = open();
    EXPECT_EQ(after->load(true).pending.size(), 4u);
    EXPECT_EQ(after->journalEntries(), 3);
    // The store's byte count must agree with the file after a torn line, or its idea of where the
    // journal ends would be wrong for the next append.
    EXPECT_EQ(after->journalBytes(), int64_t(std::filesystem::file_size(journal)));
    // The next change must not be glued to the torn line.
    after->applyAndSave({commit("next", "字", 1, 9)});
    auto state = reloaded();
    EXPECT_EQ(state.pending.size(), 5u);
    EXPECT_TRUE(state.pending.count("next:字"));
}

TEST_F(LedgerStoreTest, aJournalLeftBesideANewerCheckpointIsNotReplayedAgain) {
    auto store = open();
    store->applyAndSave({commit("a", "啊", 1, 1)});
    store->applyAndSave({commit("a", "啊", 1, 2)});
    auto oldJournal = readText(journal);
    store->checkpointIfNeeded(true);
    ASSERT_FALSE(std::filesystem::exists(journal));
    writeText(journal, oldJournal);  // as if the process died between the checkpoint and the removal

    auto after = open();
    // The checkpoint already contains both uses. Replaying the old journal over it would add the
    // second use again and give 3.
    EXPECT_EQ(after->load(true).pending.at("a:啊").delta->count, 2u);
    // The new change must also survive a reload: had it been appended behind the stale first line,
    // the next reader would skip it along with the rest of that journal.
    after->applyAndSave({commit("a", "啊", 1, 3)});
    EXPECT_EQ(reloaded().pending.at("a:啊").delta->count, 3u);
}

TEST_F(LedgerStoreTest, aJournalOfThePreviousAccountStaysOutOfTheNextOne) {
    auto store = open();
    store->useAccount("A");
    store->applyAndSave({commit("a", "啊", 1, 1)});
    store->applyAndSave({commit("a", "啊", 1, 2)});
    auto journalOfA = readText(journal);
    store->useAccount("B");
    // Puts the first account's journal beside the second account's checkpoint. Its first line
    // names another checkpoint, so none of its changes may show up under B.
    writeText(journal, journalOfA);

    auto state = reloaded();
    EXPECT_EQ(state.account, "B");
    EXPECT_TRUE(state.pending.empty());
}

// A journal whose first line does not name the loaded checkpoint is not replayed, but its bytes are
// kept aside before the next checkpoint could remove it, whatever happened to that line.
TEST_F(LedgerStoreTest, aJournalWithADamagedHeaderIsKeptAsideNotReplayed) {
    // Each function receives the first line without its newline and returns a damaged replacement.
    const auto damage = std::vector<std::function<std::string(std::string)>>{
        [](std::string header) {  // one digit of the checkpoint's name changed
            // The search starts at the colon so that the digit found belongs to the value and not
            // to the field name. Swapping one digit for another leaves the line well formed but
            // naming a different checkpoint.
            const size_t at = header.find_first_of("0123456789", header.find(':'));
            header[at] = header[at] == '9' ? '8' : char(header[at] + 1);
            return header;
        },
        [](std::string header) { return header.substr(0, header.size() - 2); },  // torn
        [](std::string) { return std::string(R"({"journalOf":"not a name"})"); },
        [](std::string) { return std::string("\x01garbage"); },
    };
    for (size_t c = 0; c < damage.size(); ++c) {
        SCOPED_TRACE(c);
        // Clears the previous round, including the journal it set aside, so the name without a
        // suffix is free again.
        std::filesystem::remove_all(dir.at("shared"));
        auto store = open();
        store->applyAndSave({commit("a", "啊", 1, 1)});
        store->applyAndSave({commit("b", "吧", 1, 2)});
        auto text = readText(journal);
        const size_t end = text.find('\n');
        // The tail begins with the newline, so only the first line differs and the change line
        // after it stays intact.
        text = damage[c](text.substr(0, end)) + text.substr(end);
        writeText(journal, text);

        auto after = open();
        EXPECT_EQ(after->load(true).pending.size(), 1u);  // the checkpoint's change only
        EXPECT_FALSE(std::filesystem::exists(journal));
        const auto aside = journal + ".damaged-" + std::to_string(int64_t(kStart));
        // The file set aside has to match byte for byte, damaged line included, since it is now
        // the only place that still holds the change to "b".
        EXPECT_EQ(readText(aside), text);
        after->applyAndSave({commit("c", "从", 1, 3)});
        after->checkpointIfNeeded(true);
        EXPECT_EQ(readText(aside), text);
        // "a" from the checkpoint and "c" added afterwards. The change to "b" is not brought back
        // by the later checkpoint.
        EXPECT_EQ(reloaded().pending.size(), 2u);
    }
    // A second journal set aside in the same second keeps the first.
    auto store = open();
    store->applyAndSave({commit("d", "的", 1, 4)});
    writeText(journal, "{}\n");
    open()->load(true);
    // The last round left its file behind and the clock has not moved, so the plain name is taken
    // and "-2" is added.
    EXPECT_EQ(readText(journal + ".damaged-" + std::to_string(int64_t(kStart)) + "-2"), "{}\n");
}

// A FIFO or a link to a device where the checkpoint or the journal belongs reads as a missing file,
// promptly, and the next change replaces it with a real file.
TEST_F(LedgerStoreTest, specialFilesReadAsMissing) {
    std::filesystem::create_directories(dir.at("shared"));
    testing::expectSpecialFilesReadAsMissing(ledger, [&] { return open()->load(false).pending.empty(); });
    auto store = open();
    store->applyAndSave({commit("a", "啊", 1, 1)});
    store->checkpointIfNeeded(true);
    // Gives each call of the callback its own word. A repeated word would join an existing entry,
    // and the expected growth by one would fail.
    int round = 0;
    testing::expectSpecialFilesReadAsMissing(journal, [&] {
        auto reader = open();
        const size_t before = reader->load(true).pending.size();
        reader->applyAndSave({commit("b" + std::to_string(++round), "吧", 1, 2)});
        EXPECT_EQ(reloaded().pending.size(), before + 1);
        EXPECT_TRUE(std::filesystem::is_regular_file(ledger));
        return true;
    });
}

TEST_F(LedgerStoreTest, accountsKeepTheirOwnLedgers) {
    auto store = open();
    // The slash, plus and equals sign show that an account name can't serve as a file name
    // directly, hence the hex name checked below.
    store->useAccount("A/+key=");
    store->applyAndSave({commit("a", "啊", 1, 1)});
    store->ingest({{"q1", {commit("b", "吧", 1, 2)}}});
    auto stateOfA = store->load(true);

    store->useAccount("B");
    auto b = store->load(true);
    EXPECT_EQ(b.account, "B");
    EXPECT_TRUE(b.pending.empty());
    EXPECT_TRUE(b.migratedLegacyCloud);
    // The applied batch ids move along to the new account, while the pending words stay behind.
    // Without that, a batch still queued would be taken a second time under B.
    EXPECT_EQ(b.appliedImports, std::set<std::string>{"q1"});

    auto archive = store->archiveURL("A/+key=");
    EXPECT_EQ(std::filesystem::path(archive).parent_path(), std::filesystem::path(dir.at("shared/CloudAccounts")));
    auto name = std::filesystem::path(archive).filename().string();
    // 64 hex digits and the five characters of ".json". The first character outside the hex set
    // must sit at index 64, right after the digits.
    EXPECT_EQ(name.size(), 64u + 5u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_EQ(modeOf(archive), 0600u);
    EXPECT_EQ(modeOf(dir.at("shared/CloudAccounts")), 0700u);

    store->ingest({{"q2", {}}});
    store->useAccount("A/+key=");
    auto back = store->load(true);
    EXPECT_EQ(back.pending, stateOfA.pending);
    // The words come back from the archive but the batch ids do not: they are the current ones,
    // where ingesting a list with only "q2" had already dropped "q1".
    EXPECT_EQ(back.appliedImports, std::set<std::string>{"q2"});
    EXPECT_EQ(reloaded(), back);

    store->useAccount("A/+key=");  // the same account: nothing happens
    EXPECT_EQ(store->load(true), back);
}

TEST_F(LedgerStoreTest, olderLedgerFormsAreConvertedNotLost) {
    std::filesystem::create_directories(dir.at("shared"));
    struct Case {
        const char* text;
        size_t seeds;
        size_t retired;
    };
    // The expected numbers are pending entries and retired summaries. The fourth form lists one
    // key twice, and the two merge into a single seed.
    const Case cases[] = {
        {"", 0, 0},
        {"[]", 0, 0},
        {" \n\t[]", 0, 0},
        {R"([{"key":"a:啊","pinyin":"a","text":"啊","count":2,"lastUsedAt":5},
             {"key":"a:啊","pinyin":"a","text":"啊","count":3,"lastUsedAt":4}])",
         1, 0},
        {R"({"words":[{"key":"b:吧","pinyin":"b","text":"吧","count":1,"lastUsedAt":5}],"retired":{"f":1}})", 1, 1},
    };
    for (const auto& c : cases) {
        writeText(ledger, c.text);
        // A journal beside an older form can't belong to it, and the migrating load below has to
        // remove it.
        writeText(journal, "{}\n");
        auto recovery = open();
        EXPECT_EQ(recovery->load(false).pending.size(), c.seeds) << c.text;
        EXPECT_EQ(readText(ledger), c.text);  // not migrating writes nothing

        auto store = open();
        auto state = store->load(true);
        EXPECT_EQ(state.pending.size(), c.seeds) << c.text;
        EXPECT_EQ(state.pendingPolicy.retired.size(), c.retired) << c.text;
        // Converted words arrive as seeds, which hold whole values, and not as deltas that count
        // new uses.
        for (const auto& [key, edit] : state.pending) EXPECT_TRUE(edit.seed) << key;
        EXPECT_FALSE(std::filesystem::exists(journal)) << c.text;
        // The "cloud" field appears only once the file has been rewritten in the current form.
        EXPECT_TRUE(json::parse(readText(ledger)).contains("cloud")) << c.text;
        EXPECT_EQ(reloaded(), state) << c.text;
    }
    auto a = reloaded();
    // Reads what the last case left on disk, so this line depends on the order of the cases.
    EXPECT_EQ(open()->snapshot().words.at("b:吧").count, 1u);
}

TEST_F(LedgerStoreTest, anUnreadableLedgerStopsEveryOperation) {
    std::filesystem::create_directories(dir.at("shared"));
    // Blank space alone is refused, although the previous test accepts a file of zero length as an
    // empty ledger. Likewise "[]" is accepted, but an array holding something other than words is
    // not.
    for (const char* text : {"not json", "   ", R"({"words":[],"retired":[]})", R"({"cloud":[]})", "[1]"}) {
        writeText(ledger, text);
        auto store = open();
        try {
            store->load(true);
            ADD_FAILURE() << text;
        } catch (const UserDictLedgerError& e) {
            EXPECT_EQ(e.kind(), UserDictLedgerError::Case::undecodable) << text;
        }
        // A change must fail too. Treating the file as empty here would overwrite words that might
        // still be recovered from it.
        EXPECT_THROW(store->applyAndSave({commit("a", "啊", 1, 1)}), UserDictLedgerError);
        EXPECT_EQ(readText(ledger), text);
    }
}

TEST_F(LedgerStoreTest, aFailedCheckpointChangesNothing) {
    auto store = open();
    store->applyAndSave({commit("a", "啊", 1, 1)});
    store->applyAndSave({commit("a", "啊", 1, 2)});
    auto before = store->load(true);
    auto ledgerBefore = readText(ledger), journalBefore = readText(journal);

    // The failure stays on until it is set back to 0. The checks in between are EXPECT and not
    // ASSERT, so a failing one still reaches the reset.
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    EXPECT_THROW(store->saveAll({{"b:吧", word("b", "吧", 1, 1)}}), UserDictLedgerError);
    EXPECT_THROW(store->checkpointIfNeeded(true), UserDictLedgerError);
    platform::setAtomicWriteFailureForTesting(0);

    // The state in memory must not run ahead of the disk: the word "b" from the failed save is
    // gone here as well.
    EXPECT_EQ(store->load(true), before);
    EXPECT_EQ(readText(ledger), ledgerBefore);
    EXPECT_EQ(readText(journal), journalBefore);
    // The journal still counts as one entry, so a later checkpoint has something to fold.
    EXPECT_EQ(store->journalEntries(), 1);
}

TEST_F(LedgerStoreTest, checkpointIfNeededFoldsOnlyAJournalWorthFolding) {
    auto store = open();
    store->checkpointIfNeeded(true);
    EXPECT_FALSE(std::filesystem::exists(ledger));  // nothing loaded yet
    store->applyAndSave({commit("a", "啊", 1, 1)});
    // The modification time reveals a rewrite even if the content would be the same. With no
    // journal to fold, the next call must leave the file alone.
    auto written = std::filesystem::last_write_time(ledger);
    store->checkpointIfNeeded(true);
    EXPECT_EQ(std::filesystem::last_write_time(ledger), written);
    store->applyAndSave({commit("a", "啊", 1, 2)});
    // Without force, a journal of one change is too small to be folded.
    store->checkpointIfNeeded(false);
    EXPECT_TRUE(std::filesystem::exists(journal));
    store->checkpointIfNeeded(true);
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(reloaded().pending.at("a:啊").delta->count, 2u);
}

TEST_F(LedgerStoreTest, checkpointsRemoveTheLeftoverDeviceFile) {
    std::filesystem::create_directories(dir.at("shared"));
    writeText(dir.at("shared/device_id.txt"), "old");
    // Even an empty save writes a checkpoint, and that is what triggers the removal.
    open()->saveAll({});
    EXPECT_FALSE(std::filesystem::exists(dir.at("shared/device_id.txt")));
}

// Word pairs used once wait in the staging area; a second use, a known pair or a user entry promotes.
TEST(LedgerApply, wordPairsAreStagedUntilTheirSecondUse) {
    Store::State s;
    // Keys are the pinyin, a colon and the text, so pinyin "@bg:前" with text "后" gives this one.
    const std::string key = "@bg:前:后";
    Store::apply({commit("@bg:前", "后", 1, 10)}, s, kStart);
    EXPECT_TRUE(s.pending.empty());
    EXPECT_EQ(s.stagedBigrams.at(key).count, 1u);
    Store::apply({commit("@bg:前", "后", 1, 20)}, s, kStart);
    EXPECT_FALSE(s.stagedBigrams.count(key));
    // The staged use is carried over on promotion, so the count is 1 + 1 = 2 and not just the
    // second use.
    EXPECT_EQ(s.pending.at(key).delta->count, 2u);
    EXPECT_EQ(s.pending.at(key).delta->lastUsedAt, 20);

    // Two ways past the staging area in one event: learned is false, or the event already counts
    // two uses.
    for (auto event : {commit("@bg:甲", "乙", 1, 10, false), commit("@bg:甲", "乙", 2, 10)}) {
        Store::State t;
        Store::apply({event}, t, kStart);
        EXPECT_TRUE(t.pending.count("@bg:甲:乙"));
        EXPECT_TRUE(t.stagedBigrams.empty());
    }

    Store::State r;
    Store::apply({commit("@bg:前", "后", 1, 10)}, r, kStart);
    // The first retraction has the right pair but the wrong time, 9 instead of 10, and the second
    // the right time but another pair. Neither may touch the staged use.
    Store::apply({retraction("@bg:前", "后", 9), retraction("@bg:外", "人", 10)}, r, kStart);
    EXPECT_TRUE(r.stagedBigrams.count(key));
    EXPECT_TRUE(r.pending.empty());
    Store::apply({retraction("@bg:前", "后", 10)}, r, kStart);
    EXPECT_TRUE(r.stagedBigrams.empty());

    Store::State d;
    // Deleting a pair that was only staged drops it without leaving a pending deletion.
    Store::apply({commit("@bg:前", "后", 1, 10), deletion("@bg:前", "后", 11)}, d, kStart);
    EXPECT_TRUE(d.stagedBigrams.empty());
    EXPECT_TRUE(d.pending.empty());
}

TEST(LedgerApply, eventsApplyInTimeOrderAndShortEnglishCommitsAreDropped) {
    Store::State s;
    // The deletion is listed first but dated 20, after the commit at 10. Applied in list order,
    // the commit would come last; in time order the word ends up deleted.
    Store::apply(
        {deletion("a", "啊", 20), commit("a", "啊", 1, 10), commit("@en:ok", "ok", 1, 5), commit("ok", "ok", 1, 5)}, s,
        kStart);
    // The same text under plain pinyin "ok" is kept, so the prefix decides and not the text alone.
    EXPECT_FALSE(s.pending.count("@en:ok:ok"));
    EXPECT_TRUE(s.pending.count("ok:ok"));
    auto view = s.combinedSnapshot();
    EXPECT_FALSE(view.words.at("a:啊").isActive());
}

TEST(LedgerApply, stagingASnapshotMergesIntoSeeds) {
    Store::State s;
    UserDictSnapshot first, second;
    first.merge(word("a", "啊", 5, 10, 3));
    second.merge(word("a", "啊", 2, 20, 8));
    second.evictionCutoffs[1] = {4, "k"};
    Store::stage(first, s, kStart);
    Store::stage(second, s, kStart);
    const auto& seed = *s.pending.at("a:啊").seed;
    // Each field takes the greater value on its own: count max(5, 2) = 5 and not the sum 7, last
    // use 20, deletion 8.
    EXPECT_EQ(seed.count, 5u);
    EXPECT_EQ(seed.lastUsedAt, 20);
    EXPECT_EQ(seed.deletedAt, 8);
    EXPECT_EQ(s.pendingPolicy.evictionCutoffs.size(), 1u);
}

TEST_F(LedgerStoreTest, ingestTakesEachBatchOnce) {
    auto store = open();
    std::vector<Store::ImportBatch> batches = {{"1.json", {commit("a", "啊", 1, 1)}},
                                               {"2.json", {commit("a", "啊", 2, 2), commit("b", "吧", 1, 2)}}};
    // The result counts events and not batches: 1 + 2 = 3.
    EXPECT_EQ(store->ingest(batches), 3);
    store->applyAndSave({});  // starts the journal
    auto lines = lineCount(journal);
    EXPECT_EQ(store->ingest(batches), 0);
    EXPECT_EQ(lineCount(journal), lines);  // nothing changed, nothing written
    EXPECT_EQ(store->load(true).pending.at("a:啊").delta->count, 3u);

    // An id is remembered only while its batch is still in the list, so an empty list clears them
    // all. That changes the state and costs one journal line, although no event is applied.
    EXPECT_EQ(store->ingest({}), 0);
    EXPECT_TRUE(store->load(true).appliedImports.empty());
    EXPECT_EQ(lineCount(journal), lines + 1);
    EXPECT_EQ(reloaded(), store->load(true));
}

TEST_F(LedgerStoreTest, settingsDictionaryIsKeptUntilTheNextChange) {
    auto store = open();
    store->applyAndSave({commit("a", "啊", 1, 1), commit("@en:ok", "ok", 1, 1, false)});
    auto first = store->settingsDictionary();
    // Compares pointers: the same model is handed out again, not an equal copy.
    EXPECT_EQ(store->settingsDictionary(), first);
    EXPECT_EQ(first->counts(), (DictionaryCounts{1, 0}));
    store->applyAndSave({commit("b", "吧", 1, 2)});
    auto second = store->settingsDictionary();
    EXPECT_NE(second, first);
    EXPECT_NE(second->id(), first->id());
    EXPECT_EQ(second->counts(), (DictionaryCounts{2, 0}));
}

// The input method and the settings window each keep a store of the one ledger.
TEST_F(LedgerStoreTest, twoStoresOfOneLedgerKeepEachOthersChanges) {
    auto window = open(), engine = open();
    window->applyAndSave({commit("a", "啊", 1, 1)});
    auto browsed = window->settingsDictionary();
    engine->applyAndSave({commit("b", "吧", 1, 2)});
    // This store last read the ledger before "b" was added. It has to take in the other store's
    // line before writing, or "b" would be lost.
    window->applyAndSave({commit("c", "从", 1, 3)});
    engine->applyAndSave({commit("d", "的", 1, 4)});
    EXPECT_EQ(reloaded().pending.size(), 4u);
    EXPECT_EQ(window->load(true), reloaded());
    EXPECT_EQ(engine->load(true), reloaded());
    EXPECT_NE(window->settingsDictionary(), browsed) << "the other store's change is a change of the ledger";
    EXPECT_EQ(window->settingsDictionary()->counts(), (DictionaryCounts{4, 0}));

    // A checkpoint of one store (which removes the journal) and a change of the other after it.
    engine->checkpointIfNeeded(true);
    // The journal this store knew is gone and a new checkpoint is in place, so it must reload
    // before adding its change.
    window->applyAndSave({commit("e", "饿", 1, 5)});
    engine->saveAll({{"f:发", word("f", "发", 1, 6)}});
    // The four earlier words plus "e" and "f". saveAll was given only "f" and must not discard the
    // others.
    EXPECT_EQ(reloaded().pending.size(), 6u);
    EXPECT_EQ(window->load(true), reloaded());
    // Nothing changed elsewhere: the browser's model stays the same instance.
    auto kept = engine->settingsDictionary();
    EXPECT_EQ(engine->settingsDictionary(), kept);
}

TEST_F(LedgerStoreTest, writersInOtherProcessesKeepEachOthersChanges) {
    open()->applyAndSave({commit("start", "始", 1, 1)});
    constexpr int writers = 3, edits = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it neither goes on with the test run nor runs the
        // fixture's destructor, which belongs to the parent. Its result travels only in the exit
        // status, hence the catch of everything.
        if (child == 0) {
            int status = 0;
            try {
                Store store(ledger, clock);
                for (int i = 0; i < edits; ++i)
                    store.applyAndSave({commit("w" + std::to_string(w) + "e" + std::to_string(i), "字", 1, 2 + i)});
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 1 + 3 * 40 = 121 different words. Each writer uses its own names, so a lost write shows up
    // as a missing entry.
    EXPECT_EQ(reloaded().pending.size(), size_t(1 + writers * edits));
}

TEST_F(LedgerStoreTest, legacyImportHappensOnce) {
    auto store = open();
    EXPECT_TRUE(store->needsLegacyCloudImport());
    UserDictSnapshot legacy;
    legacy.merge(word("a", "啊", 1, 1));
    store->importLegacyCloud(legacy);
    EXPECT_FALSE(store->needsLegacyCloudImport());
    auto written = readText(ledger);
    legacy.merge(word("b", "吧", 1, 1));
    store->importLegacyCloud(legacy);
    // The second import is ignored as a whole, even though the snapshot now also holds "b".
    EXPECT_EQ(readText(ledger), written);
    EXPECT_EQ(store->loadAll().size(), 1u);

    store->mergeAndSave(std::vector<SyncableUserWord>{word("c", "才", 1, 1), word("c", "才", 4, 1)});
    // Two entries with one key merge to the greater count, 4, and are not added up to 5.
    EXPECT_EQ(store->loadAll().at("c:才").count, 4u);
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// Replaying the journal over the checkpoint gives the state the live operations left in memory.
TEST_F(LedgerStoreTest, replayEqualsTheLiveOperations) {
    // A fixed seed repeats the same numbers on each run, so a failing step can be reproduced.
    std::mt19937_64 rng(99);
    auto store = open();
    const char* texts[] = {"啊", "吧", "ok", "后", "人"};
    auto randomEvent = [&] {
        auto text = texts[rng() % 5];
        std::string pinyin = rng() % 3 == 0 ? "@bg:前" : (rng() % 4 == 0 ? "@en:x" : "p");
        // Up to 99 seconds in the past, so events often arrive out of time order.
        double at = clock->wallSeconds() - double(rng() % 100);
        switch (rng() % 4) {
            case 0: return deletion(pinyin, text, at);
            case 1: return retraction(pinyin, text, at);
            default:
                return commit(pinyin, text, uint32_t(rng() % 3), at, rng() % 3 ? std::optional<bool>(true) : false);
        }
    };
    std::vector<Store::ImportBatch> queue;
    for (int step = 0; step < 400; ++step) {
        clock->advance(double(rng() % 5000));
        switch (rng() % 10) {
            case 0: {
                // The whole queue is passed again each time, so batches already taken turn up
                // repeatedly. Dropping the oldest one first also exercises the forgetting of ids.
                queue.push_back({"b" + std::to_string(step), {randomEvent(), randomEvent()}});
                if (rng() % 2 && !queue.empty()) queue.erase(queue.begin());
                store->ingest(queue);
                break;
            }
            case 1:
                if (rng() % 4 == 0) {
                    UserDictSnapshot s;  // may bring a short English word, which the next ingest deletes
                    s.merge(word(rng() % 2 ? "p" : "@en:x", texts[rng() % 5], 3, clock->wallSeconds()));
                    store->mergeAndSave(s);
                }
                break;
            default: {
                std::vector<UserDictDeltaEvent> events;
                for (int i = int(rng() % 4); i > 0; --i) events.push_back(randomEvent());
                store->applyAndSave(events);
            }
        }
        clock->advance(double(rng() % 86400) * 40);  // the reload runs later; replay must not depend on it
        // ASSERT stops at the first step that differs, since later steps would only carry the same
        // difference on.
        ASSERT_EQ(reloaded(), store->load(true)) << "step " << step;
    }
}

}  // namespace
}  // namespace pinloom
