/*
 * Drives CloudKitSyncManager through word and pair edits, whole cycles, hotword refreshes and the
 * reading of the legacy store. The fixture joins a real ledger store in a temporary folder to a
 * scripted cloud database; tests edit through the manager or append to the delta logs of that
 * folder, then check reports, journal entries and files. The database's onCall hook runs inside
 * the manager's cloud step, where it can throw, block on a gate or flip the sync switch, and that
 * is how failures and overlapping cycles are staged. The legacy tests need no cloud: they hand the
 * static reader a lookup function over values in memory.
 */
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"
#include "PinloomSync/manager/CloudKitSyncManager.h"
#include "PinloomSync/tests/SyncTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace pinloom {
namespace {

using namespace sync_test;
using sync::SyncCycleReport;
using sync::SyncManagerError;
using Kind = UserDictDeltaEvent::Kind;

class SyncManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::processRuntimeDirectory();
        manager = make(dir.str());
    }

    // Also points `ledger` at the new manager's store. After a second call the tests see the newer
    // store, while the earlier manager goes on with the one it was given.
    std::unique_ptr<CloudKitSyncManager> make(const std::string& folder) {
        CloudKitSyncManager::Options options(SharedStorageLocations{folder});
        options.ledgerStore = std::make_shared<UserDictLedgerStore>(options.locations.ledgerURL());
        ledger = options.ledgerStore;
        options.database = database;
        options.notificationName = std::string(PinloomSharedIdentifiers::userDictUpdatedNotification);
        options.cloudSyncAllowed = [this] { return switchOn.load(); };
        return std::make_unique<CloudKitSyncManager>(std::move(options));
    }

    SharedStorageLocations locations() const { return SharedStorageLocations(dir.str()); }

    testing::TempDir dir;
    std::atomic<bool> switchOn{true};
    std::shared_ptr<ScriptedDatabase> database = std::make_shared<ScriptedDatabase>();
    std::shared_ptr<UserDictLedgerStore> ledger;
    // Declared last so that it is destroyed first: its callback reads switchOn through the
    // fixture, and its files lie in `dir`.
    std::unique_ptr<CloudKitSyncManager> manager;
};

TEST_F(SyncManagerTest, upsertWordNormalisesTheReadingAndRefusesShortLatinWords) {
    auto stored = manager->upsertWord("Ni Hao", "你好", 2);
    EXPECT_EQ(stored.key, "nihao:你好");
    EXPECT_EQ(stored.count, 2u);
    // "Ni Hao" and "nihao" end in one record, so the counts add up to 2 + 3 = 5.
    EXPECT_EQ(manager->upsertWord("nihao", "你好", 3).count, 5u);

    struct Case {
        std::string text;
        bool refused;
    };
    // The limit of three letters holds for purely Latin words: "ab" is refused and "abc" passes,
    // while "中a" passes with a single Latin letter because it is mixed.
    for (const auto& c : std::vector<Case>{{"ab", true}, {"Q", true}, {"abc", false}, {"中a", false}}) {
        // Taken before the attempt, so the handler can show that the refusal came before anything
        // was written to the journal.
        auto entries = ledger->journalEntries();
        try {
            manager->upsertWord("@en:" + c.text, c.text, 1);
            EXPECT_FALSE(c.refused) << c.text;
        } catch (const SyncManagerError& e) {
            EXPECT_TRUE(c.refused) << c.text;
            EXPECT_EQ(e.code(), 512);
            EXPECT_EQ(e.description(), "英文词至少需要 3 个字母");
            EXPECT_EQ(ledger->journalEntries(), entries) << "nothing is written for " << c.text;
        }
    }
}

TEST_F(SyncManagerTest, aBatchIsOneJournalEntryAndLeavesShortLatinWordsOut) {
    manager->upsertWord("aa", "啊", 1);  // the ledger exists, so the batch appends one line
    auto before = ledger->journalEntries();
    // The two-letter "ok" is dropped without an exception, unlike in upsertWord, and its
    // neighbours are still stored. The result lists only the stored words, so its positions do not
    // match the input.
    auto stored = manager->upsertBatch({{"甲乙", "jiyi", ""}, {"ok", "@en:ok", ""}, {"丙丁", "bkdk", ""}}, 1);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].text, "甲乙");
    EXPECT_EQ(stored[1].text, "丙丁");
    EXPECT_EQ(ledger->journalEntries(), before + 1);
    // When nothing is left after the short words are dropped, the batch returns empty and adds no
    // journal entry.
    EXPECT_TRUE(manager->upsertBatch({{"ok", "@en:ok", ""}}, 1).empty());
    EXPECT_EQ(ledger->journalEntries(), before + 1);
}

TEST_F(SyncManagerTest, wordPairsAreTrimmedLeftOutWhenEmptyOrEqualAndDeletedUntrimmed) {
    manager->upsertWord("aa", "啊", 1);
    auto before = ledger->journalEntries();
    // The first pair has an empty half after trimming. The second becomes "好" and "好", two equal
    // halves. Both are skipped.
    manager->upsertBigramBatch({{"  ", "你"}, {"好 ", " 好"}}, 1, false);
    EXPECT_EQ(ledger->journalEntries(), before) << "a call whose pairs are all skipped writes nothing";

    // A pair enters the dictionary with its second use.
    for (int use = 0; use < 2; ++use) manager->upsertBigramBatch({{" 今天 ", "天气\n"}, {"明天", "下雨"}}, 1, true);
    auto pairs = manager->activeBigrams();
    ASSERT_EQ(pairs.size(), 2u);
    std::set<std::string> keys;
    for (const auto& p : pairs) keys.insert(p.key);
    EXPECT_TRUE(keys.count("@bg:今天:天气"));

    manager->deleteBigram("今天", "天气 ");  // names another record
    EXPECT_EQ(manager->activeBigrams().size(), 2u);
    manager->deleteBigram("今天", "天气");
    EXPECT_EQ(manager->activeBigrams().size(), 1u);

    before = ledger->journalEntries();
    manager->clearAllBigrams();
    EXPECT_EQ(ledger->journalEntries(), before + 1);
    EXPECT_TRUE(manager->activeBigrams().empty());
    // The second clear finds no live pair and must leave the journal as it is; the word stored at
    // the start survives both clears.
    manager->clearAllBigrams();
    EXPECT_EQ(ledger->journalEntries(), before + 1) << "nothing left to clear, nothing written";
    EXPECT_EQ(manager->activeWords().size(), 1u);
}

TEST_F(SyncManagerTest, restoreRefusesItsOwnFolderAndBringsBackQueuedWords) {
    try {
        // The added "/." spells the same folder differently, so comparing the two strings as they
        // stand would not notice that source and target are one.
        manager->restoreLegacyDictionary(dir.str() + "/.");
        FAIL() << "restoring the own folder must fail";
    } catch (const SyncManagerError& e) {
        EXPECT_EQ(e.code(), 258);
    }
    testing::TempDir empty;
    EXPECT_THROW(manager->restoreLegacyDictionary(empty.str()), SyncManagerError);

    testing::TempDir old;
    SharedStorageLocations oldPlace(old.str());
    // The two commits of this word must be added up, 1 + 2 = 3, rather than the newer one
    // replacing the older.
    queueCommit(oldPlace, "jiyi", "甲乙", 1, 100);
    queueCommit(oldPlace, "jiyi", "甲乙", 2, 101);
    queueCommit(oldPlace, "bkdk", "丙丁", 1, 102);
    manager->restoreLegacyDictionary(old.str());
    auto words = manager->activeWords();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "甲乙");
    EXPECT_EQ(words[0].count, 3u);
    // The queued events must still be in their file, because restoring may not drain the old
    // folder the way a cycle drains its own.
    EXPECT_TRUE(std::filesystem::exists(oldPlace.deltaLogURL() + ".queue")) << "the old folder is only read";
}

TEST_F(SyncManagerTest, theFirstCycleBuildsBothFilesAndLaterOnesOnlyWhatChanged) {
    queueCommit(locations(), "@en:hello", "hello", 1, 100);
    // The pair is committed twice because it becomes active only with its second use; a single
    // commit would leave the pair count at 0.
    DeltaLog(locations().bigramDeltaLogURL())
        .appendCorrection({UserDictDeltaEvent(Kind::commit, SyncableUserWord::bigramPinyin("今天"), "天气", 1, 100),
                           UserDictDeltaEvent(Kind::commit, SyncableUserWord::bigramPinyin("今天"), "天气", 1, 101)});
    auto first = manager->synchronizeNow(false, true);
    // One word event and two pair events were drained. The word totals below stay at 1, since
    // pairs are not counted among the words.
    EXPECT_EQ(first.drainedDeltaCount, 3);
    EXPECT_TRUE(first.postedDarwinNotification);
    EXPECT_EQ(first.totalActiveUserWords, 1);
    EXPECT_EQ(first.compiledUserWordCount, 1);
    EXPECT_GT(first.compiledUserDictBytes, 0);
    EXPECT_GT(first.compiledUserBigramBytes, 0);
    // The first argument of the cycle was false, so no cloud step ran: there is no channel and
    // also no notice.
    EXPECT_TRUE(first.activeChannels.empty());
    EXPECT_EQ(first.cloudNotice, std::nullopt);
    EXPECT_TRUE(DeltaLog(locations().deltaLogURL()).pending().empty()) << "drained files are acknowledged";
    EXPECT_EQ(DictionaryCounts::cached(locations()), (DictionaryCounts{1, 1}));

    // The file's write time is the evidence that later cycles do not rewrite it; equal sizes alone
    // would not show that.
    auto stamp = std::filesystem::last_write_time(locations().userDictURL());
    auto second = manager->synchronizeNow(false, true);
    EXPECT_FALSE(second.postedDarwinNotification);
    EXPECT_EQ(second.drainedDeltaCount, 0);
    // The report still carries the size of the existing file although this cycle built nothing.
    EXPECT_EQ(second.compiledUserDictBytes, first.compiledUserDictBytes);
    EXPECT_EQ(std::filesystem::last_write_time(locations().userDictURL()), stamp);

    // A missing output file is a reason to build even with no new events, but only for the file
    // that is gone.
    std::filesystem::remove(locations().userBigramURL());
    auto third = manager->synchronizeNow(false, true);
    EXPECT_TRUE(third.postedDarwinNotification);
    EXPECT_TRUE(std::filesystem::exists(locations().userBigramURL()));
    EXPECT_EQ(std::filesystem::last_write_time(locations().userDictURL()), stamp) << "only the pair file";
    EXPECT_EQ(third.compiledUserWordCount, 1);

    // A new manager (a restarted process) rebuilds both files once even though nothing changed.
    auto restarted = make(dir.str());
    EXPECT_TRUE(restarted->synchronizeNow(false, true).postedDarwinNotification);
}

TEST_F(SyncManagerTest, aDamagedCountsFileIsReplacedAndACurrentOneKept) {
    queueCommit(locations(), "@en:hello", "hello", 1, 100);
    // Opening an ofstream in a folder that does not exist fails silently, and the test would then
    // check a missing counts file instead of a damaged one.
    std::filesystem::create_directories(dir.path);
    std::ofstream(dir.at("dictionary_counts.json")) << "{not json";
    manager->synchronizeNow(false, true);
    EXPECT_EQ(DictionaryCounts::cached(locations()), (DictionaryCounts{1, 0}));
}

TEST_F(SyncManagerTest, theReportCarriesThePausedAndOfflineNotices) {
    queueCommit(locations(), "@en:hello", "hello", 1, 100);
    switchOn = false;
    auto paused = manager->synchronizeNow(true, true);
    EXPECT_EQ(paused.cloudNotice, std::string("云端同步已关闭"));
    EXPECT_TRUE(paused.activeChannels.empty());
    // The switch stops only the cloud part; the queued word is still drained into the ledger.
    EXPECT_EQ(paused.drainedDeltaCount, 1);
    EXPECT_EQ(database->accountCalls.load(), 0) << "no cloud pass while the switch is off";

    switchOn = true;
    // With offline use allowed, the error from the account step becomes a notice and the cycle
    // still returns its report.
    database->onCall = [](const std::string&) { throw CloudDictionaryError(CloudDictionaryError::Case::noAccount); };
    queueCommit(locations(), "@en:hello", "hello", 1, 101);
    auto offline = manager->synchronizeNow(true, true);
    EXPECT_EQ(offline.cloudNotice, std::string("云端同步异常 · 请登录云端以同步词库"));
    EXPECT_TRUE(offline.activeChannels.empty());
    EXPECT_TRUE(offline.postedDarwinNotification) << "the local rebuild happened";

    // The cloud service's own message (host, path, the system's words) is for the log, not the notice.
    database->onCall = [](const std::string&) {
        throw CloudServiceError(CloudErrorCode::networkFailure,
                                "could not reach the cloud server: No such file or directory");
    };
    // A network failure is shown with a fixed text, so none of the message thrown above appears in
    // the notice.
    EXPECT_EQ(manager->synchronizeNow(true, true).cloudNotice, std::string("云端同步异常 · 无法连接云端服务器"));

    // No cloud server configured on this machine: sync is not set up, which is no failure.
    database->onCall = [](const std::string&) {
        throw CloudDictionaryError(CloudDictionaryError::Case::missingEntitlement);
    };
    queueCommit(locations(), "@en:hello", "hello", 1, 103);
    auto notSetUp = manager->synchronizeNow(true, true);
    // This text lacks the prefix used for failures, so callers can tell a machine without cloud
    // sync from one whose sync broke.
    EXPECT_EQ(notSetUp.cloudNotice, std::string("云端同步未设置"));
    EXPECT_TRUE(notSetUp.activeChannels.empty());
    EXPECT_EQ(notSetUp.drainedDeltaCount, 1) << "the local work went on";
    database->onCall = [](const std::string&) { throw CloudDictionaryError(CloudDictionaryError::Case::noAccount); };

    queueCommit(locations(), "@en:hello", "hello", 1, 102);
    try {
        manager->synchronizeNow(true, false);
        FAIL() << "without offline use the cycle fails";
    } catch (const CloudDictionaryError& e) {
        EXPECT_EQ(e.errorCase(), CloudDictionaryError::Case::noAccount) << "the underlying error itself";
    }
    // The local queue is drained before the cloud error leaves the cycle. The events are in the
    // ledger by then, so the exception does not cost the user any words.
    EXPECT_TRUE(DeltaLog(locations().deltaLogURL()).pending().empty()) << "the queue was drained all the same";

    // The switch goes off while the account is being asked: the step's answer is dropped.
    database->onCall = [this](const std::string&) { switchOn = false; };
    auto turnedOff = manager->synchronizeNow(true, false);
    EXPECT_EQ(turnedOff.cloudNotice, std::string("云端同步已关闭"));

    // A paused text of the provider's own.
    switchOn = false;
    CloudKitSyncManager::Options options(locations());
    options.ledgerStore = ledger;
    options.database = database;
    options.cloudSyncAllowed = [] { return false; };
    options.pausedStatusProvider = [] { return std::optional<std::string>("词库同步暂停"); };
    CloudKitSyncManager other(std::move(options));
    // The provider's text replaces the default paused notice, which the first cycle of this test
    // showed.
    EXPECT_EQ(other.synchronizeNow(true, true).cloudNotice, std::string("词库同步暂停"));
}

TEST_F(SyncManagerTest, aCancelledCycleFailsWithCancellationNotAConnectionNotice) {
    Gate entered, release;
    // The hook reports that the cycle is inside the cloud step, waits, and then fails with an
    // ordinary error, so cancellation and a network failure meet in the same call.
    database->onCall = [&](const std::string&) {
        entered.open();
        release.wait();
        throw std::runtime_error("network down");
    };
    std::stop_source stop;
    std::exception_ptr failure;
    std::thread caller([&] {
        try {
            manager->synchronizeNow(true, true, stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    entered.wait();
    // The stop must be requested before the gate opens. In the other order the error could be
    // handled first and become an ordinary offline notice.
    stop.request_stop();
    release.open();
    caller.join();
    // Rethrowing a null exception_ptr is undefined, so the test has to stop here if the cycle
    // returned normally.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CloudCancelled);
}

TEST_F(SyncManagerTest, callersDuringACycleShareItsOutcomeOnlyWhenItWasAsStrict) {
    Gate entered, release;
    std::atomic<int> blocked{0};
    database->onCall = [&](const std::string&) {
        // Only the first call is held back. The strict caller's own cycle arrives later and must
        // pass straight through to its error.
        if (blocked++ == 0) {
            entered.open();
            release.wait();
        }
        throw std::runtime_error("network down");
    };
    SyncCycleReport a, b;
    std::exception_ptr strictFailure;
    std::thread starter([&] { a = manager->synchronizeNow(true, true); });
    entered.wait();
    std::thread same([&] { b = manager->synchronizeNow(true, true); });
    std::thread strict([&] {
        try {
            manager->synchronizeNow(true, false);
        } catch (...) {
            strictFailure = std::current_exception();
        }
    });
    // Nothing signals that a caller has joined the running cycle, so both threads get a moment to
    // do so. Opening the gate too early could make the second lenient caller run its own cycle and
    // raise the call count to 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.open();
    starter.join();
    same.join();
    strict.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.cloudNotice, std::string("云端同步异常 · network down"));
    // The starter and the equally lenient caller share one cycle, and the strict one adds the
    // second: an outcome that hid the failure in a notice cannot serve a caller who wants the
    // exception.
    EXPECT_EQ(database->accountCalls.load(), 2) << "the strict caller ran a cycle of its own";
    ASSERT_TRUE(strictFailure);
    EXPECT_THROW(std::rethrow_exception(strictFailure), std::runtime_error);

    // A lenient caller takes over the outcome of a strict cycle, failure included.
    database->accountCalls = 0;
    blocked = 0;
    Gate entered2, release2;
    database->onCall = [&](const std::string&) {
        if (blocked++ == 0) {
            entered2.open();
            release2.wait();
        }
        throw std::runtime_error("network down");
    };
    std::exception_ptr lenientFailure, starterFailure;
    std::thread strictStarter([&] {
        try {
            manager->synchronizeNow(true, false);
        } catch (...) {
            starterFailure = std::current_exception();
        }
    });
    entered2.wait();
    std::thread lenient([&] {
        try {
            manager->synchronizeNow(true, true);
        } catch (...) {
            lenientFailure = std::current_exception();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release2.open();
    strictStarter.join();
    lenient.join();
    EXPECT_TRUE(starterFailure);
    EXPECT_TRUE(lenientFailure);
    // One call shows that the lenient caller ran no cycle of its own. It gets the strict cycle's
    // exception, although a cycle it had started itself would have returned a notice.
    EXPECT_EQ(database->accountCalls.load(), 1);
}

// Voice learning that counts hotword rebuilds.
class CountingVoice : public sync::NoVoiceLearning {
public:
    std::atomic<int> refreshes{0};
    std::atomic<bool> stale{false};
    std::atomic<bool> pending{false};
    std::vector<SyncableUserWord> lastRecords;
    // A refresh does not clear the flag; it stays as the test set it, so the test alone decides
    // whether the caches count as out of date.
    bool needsRefresh(const SharedStorageLocations&) override { return stale; }
    void refreshIfChanged(const std::vector<SyncableUserWord>& records, const SharedStorageLocations&) override {
        // Stored before the counter goes up, so a reader that sees the new count also sees the
        // records belonging to it.
        lastRecords = records;
        ++refreshes;
    }
    bool hasPendingVoiceChanges() override { return pending; }
};

TEST_F(SyncManagerTest, hotwordRefreshesOfABurstEndInOneAndImmediateOnesWait) {
    auto voice = std::make_shared<CountingVoice>();
    CloudKitSyncManager::Options options(locations());
    options.ledgerStore = ledger;
    options.voiceStore = voice;
    options.cloudSyncAllowed = [this] { return switchOn.load(); };
    auto m = std::make_unique<CloudKitSyncManager>(std::move(options));
    m->upsertWord("@en:hello", "hello", 1);
    // The refused word must not turn up among the records handed to the voice store, which are
    // expected to hold "hello" alone.
    EXPECT_THROW(m->upsertWord("@en:ok", "ok", 1), SyncManagerError);
    SyncCycleReport posted;
    // This flag stands for a cycle that wrote new files. It is what makes a refresh necessary
    // while the caches are current.
    posted.postedDarwinNotification = true;
    m->refreshDictionaryHotwords(posted, false);
    m->refreshDictionaryHotwords(posted, false);
    m->refreshDictionaryHotwords(SyncCycleReport{}, true);  // nothing needed: waits for the last one
    EXPECT_EQ(voice->refreshes.load(), 1);
    ASSERT_EQ(voice->lastRecords.size(), 1u) << "the live words of the dictionary";
    EXPECT_EQ(voice->lastRecords[0].text, "hello");

    m->refreshDictionaryHotwords(posted, true);
    EXPECT_EQ(voice->refreshes.load(), 2) << "an immediate refresh has run when the call returns";
    m->refreshDictionaryHotwords(SyncCycleReport{}, true);
    EXPECT_EQ(voice->refreshes.load(), 2) << "current caches and no new files: no refresh";
    voice->stale = true;
    // The empty report gives no reason to refresh, so the third one comes from the stale flag
    // alone.
    m->refreshDictionaryHotwords(SyncCycleReport{}, true);
    EXPECT_EQ(voice->refreshes.load(), 3);

    // `pending` is still false in the voice store, so the true answer comes from the dictionary's
    // side.
    EXPECT_TRUE(m->maintenanceChanged()) << "the words wait for their upload";
}

TEST_F(SyncManagerTest, legacyStoreShardsAreMergedAndTheRecordListFolded) {
    std::map<std::string, std::vector<uint8_t>> store;
    auto lookup = [&store](const std::string& key) -> std::optional<std::vector<uint8_t>> {
        auto found = store.find(key);
        if (found == store.end()) return std::nullopt;
        return found->second;
    };
    // With no key present at all the answer is nullopt rather than an empty dictionary, so a
    // caller can tell that there is nothing to import.
    EXPECT_EQ(CloudKitSyncManager::readLegacyStore(lookup), std::nullopt);
    std::string list = R"([{"key":"nihao:你好","pinyin":"nihao","text":"你好","count":3,"lastUsedAt":5}])";
    store["pinloom_user_words_crdt_v1"] = std::vector<uint8_t>(list.begin(), list.end());
    auto read = CloudKitSyncManager::readLegacyStore(lookup);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->words.at("nihao:你好").count, 3u);
    // The three bytes are no valid shard. The whole read must fail, even though the record list
    // beside it is still good, instead of returning part of the words as if that were everything.
    store["pinloom_user_words_v2_1f"] = {1, 2, 3};
    EXPECT_ANY_THROW(CloudKitSyncManager::readLegacyStore(lookup));
}

TEST(SyncLegacyStoreFuzz, randomAndMutatedValuesNeverCrashTheLegacyRead) {
    // The fixed seed gives the same 3000 inputs in each run, so a failing round can be repeated.
    std::mt19937_64 rng(7);
    std::string seed = R"([{"key":"nihao:你好","pinyin":"nihao","text":"你好","count":3,"lastUsedAt":5}])";
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> value(seed.begin(), seed.end());
        // Every third round uses 0 to 63 random bytes, the empty value included. The others
        // overwrite one to four bytes of valid JSON and so get deeper into the parser.
        if (round % 3 == 0) {
            value.resize(rng() % 64);
            for (auto& b : value) b = static_cast<uint8_t>(rng());
        } else {
            for (int flips = 1 + rng() % 4; flips > 0; --flips)
                value[rng() % value.size()] = static_cast<uint8_t>(rng());
        }
        // The key alternates by odd and even rounds while the kind of value changes by threes, so
        // both keys see both kinds: round 0 puts random bytes under the second key, round 3 under
        // the first.
        std::string key = round % 2 ? "pinloom_user_words_crdt_v1" : "pinloom_user_words_v2_00";
        auto lookup = [&](const std::string& k) -> std::optional<std::vector<uint8_t>> {
            if (k == key) return value;
            return std::nullopt;
        };
        try {
            // The result is ignored because a changed value may still parse. Only exceptions
            // derived from std::exception count as an orderly refusal; anything else fails the
            // test.
            CloudKitSyncManager::readLegacyStore(lookup);
        } catch (const std::exception&) {}
    }
}

}  // namespace
}  // namespace pinloom
