// The ledger's side of the cloud pass: fetched pages, flights and their writes, receipts. The first
// group drives the store alone; the second runs whole exchanges against the in-memory cloud server
// through the real cloud store, including a commit whose answer is lost.
#include "PinloomSync/ledger/UserDictLedgerStore.h"

#include "LedgerTestSupport.h"
#include "PinloomSync/cloud/CloudKitDatabase.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"
#include "PinloomSync/tests/CloudTestSupport.h"
#include "platform/tests/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace pinloom {
namespace {

using ledger_test::word;
using Kind = UserDictDeltaEvent::Kind;
using Store = UserDictLedgerStore;
namespace codec = CloudKitRecordCodec;

constexpr double kStart = 1'800'000'000;
constexpr double kDay = 86'400;

UserDictDeltaEvent commit(const std::string& pinyin, const std::string& text, uint32_t n, double at) {
    return UserDictDeltaEvent(Kind::commit, pinyin, text, n, at);
}

size_t lineCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto text = s.str();
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

std::string keyName(int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "ci%04d", i);
    return buffer;
}

CloudDictionaryPage page(std::vector<SyncableUserWord> words, std::vector<uint8_t> cursor, bool moreComing = false) {
    CloudDictionaryPage p;
    p.words = std::move(words);
    p.cursor = std::move(cursor);
    p.moreComing = moreComing;
    return p;
}

class LedgerCloudStoreTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(kStart);
    std::string ledger = dir.at("shared/user_dict_ledger.json");
    std::string journal = dir.at("shared/user_dict_journal.jsonl");
    std::unique_ptr<Store> store = open();

    std::unique_ptr<Store> open() { return std::make_unique<Store>(ledger, clock); }
    // What a new process reads from disk: the checkpoint with the journal replayed.
    Store::State reloaded() { return open()->load(false); }
    void expectReplayMatches() { EXPECT_EQ(reloaded(), store->load(false)); }

    void seedCloud(const std::vector<SyncableUserWord>& words, std::set<std::string> legacy = {}) {
        auto p = page(words, {1});
        p.legacyRecordNames = std::move(legacy);
        store->accept(p);
    }
    void pend(int from, int to) {
        std::vector<UserDictDeltaEvent> events;
        for (int i = from; i < to; ++i) events.push_back(commit(keyName(i), "词", 1, kStart - 10));
        store->applyAndSave(events);
    }
};

TEST_F(LedgerCloudStoreTest, idlePagesAreNotJournalledButPagesDuringARebuildAre) {
    store->applyAndSave({commit("ni", "你", 1, kStart - 5)});  // checkpoint, so later changes are journalled
    seedCloud({word("ni", "你", 2, kStart - 20)});
    const size_t lines = lineCount(journal);

    store->accept(page({}, {1}));
    EXPECT_EQ(lineCount(journal), lines);

    store->resetCursor(false);
    EXPECT_EQ(store->cursor(), std::nullopt);
    EXPECT_EQ(store->load(false).cloud.wordsByKey.size(), 1u) << "the cloud copy still serves the dictionary";
    store->accept(page({}, {1}, true));
    EXPECT_EQ(lineCount(journal), lines + 2);
    EXPECT_TRUE(store->load(false).rebuilding);
    expectReplayMatches();
}

TEST_F(LedgerCloudStoreTest, aMultiPageFetchReplacesTheCloudCopyOnlyWithItsLastPage) {
    seedCloud({word("jiu", "旧", 1, kStart - 100)});
    store->resetCursor(false);
    const auto before = store->load(false).cloud;

    store->accept(page({word("a", "甲", 1, kStart - 3)}, {2}, true));
    store->accept(page({word("b", "乙", 1, kStart - 2)}, {3}, true));
    EXPECT_EQ(store->load(false).cloud, before);
    EXPECT_EQ(store->cursor(), std::vector<uint8_t>{3});

    store->accept(page({word("c", "丙", 1, kStart - 1)}, {4}, false));
    auto state = store->load(false);
    EXPECT_FALSE(state.rebuilding);
    EXPECT_EQ(state.cloud.cursor, std::vector<uint8_t>{4});
    std::set<std::string> keys;
    for (const auto& [key, record] : state.cloud.wordsByKey) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"a:甲", "b:乙", "c:丙"})) << "a reset fetch starts from empty";
    expectReplayMatches();
}

TEST_F(LedgerCloudStoreTest, aDeletedZoneEmptiesTheCloudCopyAndForgetsReceipts) {
    seedCloud({word("ni", "你", 2, kStart - 20)});
    pend(0, 1);
    auto flight = store->beginUpload();
    ASSERT_TRUE(flight);
    store->finishUpload(flight->id, store->write(*flight), true);
    EXPECT_EQ(store->receiptsToRemove(), std::set<platform::Uuid>{flight->id});

    store->resetCursor(true);
    auto state = store->load(false);
    EXPECT_TRUE(state.cloud.words.empty());
    EXPECT_TRUE(store->receiptsToRemove().empty());
    EXPECT_EQ(store->cursor(), std::nullopt);
    expectReplayMatches();
}

TEST_F(LedgerCloudStoreTest, aBacklogGoesUpInAscendingKeyOrder180AtATime) {
    pend(0, 400);
    std::vector<std::pair<std::string, std::string>> ranges;
    std::vector<size_t> sizes;
    while (auto flight = store->beginUpload()) {
        // A flight in progress comes back unchanged and journals nothing.
        const size_t lines = lineCount(journal);
        auto again = store->beginUpload();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *flight);
        EXPECT_EQ(lineCount(journal), lines);
        EXPECT_EQ(store->inFlight(), flight);

        sizes.push_back(flight->edits.size());
        ranges.emplace_back(flight->edits.begin()->first, flight->edits.rbegin()->first);
        expectReplayMatches();
        auto write = store->write(*flight);
        EXPECT_LE(write.words.size(), Store::flightEditLimit);
        store->finishUpload(flight->id, write, true);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{180, 180, 40}));
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0], std::make_pair(keyName(0) + ":词", keyName(179) + ":词"));
    EXPECT_EQ(ranges[1], std::make_pair(keyName(180) + ":词", keyName(359) + ":词"));
    EXPECT_EQ(ranges[2], std::make_pair(keyName(360) + ":词", keyName(399) + ":词"));
    EXPECT_EQ(store->load(false).cloud.activeWordCount, 400);
    EXPECT_EQ(store->receiptsToRemove().size(), 3u);
    EXPECT_FALSE(store->hasUploadWork());
    EXPECT_TRUE(store->needsMaintenance()) << "receipts are still to be removed";
    store->didRemoveReceipts(store->receiptsToRemove());
    EXPECT_FALSE(store->needsMaintenance());
    expectReplayMatches();
}

TEST_F(LedgerCloudStoreTest, theFastPathLeavesOutUnchangedRecordsUnlessTheyAreInTheOlderForm) {
    auto same = word("tong", "同", 3, kStart - 50);
    auto old = word("jiu", "旧", 3, kStart - 50);
    seedCloud({same, old}, {codec::recordName(old.key)});
    // Seeds equal to the cloud's records: the edits leave them exactly as they are.
    store->mergeAndSave(std::vector<SyncableUserWord>{same});
    auto flight = store->beginUpload();
    ASSERT_TRUE(flight);
    EXPECT_EQ(flight->edits.size(), 2u) << "the legacy record is re-uploaded by an empty edit";
    EXPECT_TRUE(flight->edits.at(old.key).empty());

    auto write = store->write(*flight);
    ASSERT_EQ(write.words.size(), 1u);
    EXPECT_EQ(write.words[0], old);
    EXPECT_EQ(write.expectedWords.at(codec::recordName(old.key)), old);
    EXPECT_TRUE(write.deletedRecordNames.empty());
    EXPECT_FALSE(write.policy);
    EXPECT_EQ(write.id, flight->id);
}

TEST_F(LedgerCloudStoreTest, anExpiredDeletionInAFlightIsDeletedInsteadOfSaved) {
    auto gone = word("qu", "去", 1, kStart - 200 * kDay);
    seedCloud({gone, word("liu", "留", 1, kStart - 1)});
    store->applyAndSave({UserDictDeltaEvent(Kind::delete_, "qu", "去", 0, kStart - 100 * kDay)});
    auto flight = store->beginUpload();
    ASSERT_TRUE(flight);
    auto write = store->write(*flight);
    EXPECT_TRUE(write.words.empty());
    EXPECT_EQ(write.deletedRecordNames, std::vector<std::string>{codec::recordName(gone.key)});
    EXPECT_EQ(write.expectedWords.at(codec::recordName(gone.key)), gone);

    store->finishUpload(flight->id, write, true);
    EXPECT_EQ(store->load(false).cloud.wordsByKey.count(gone.key), 0u);
}

TEST_F(LedgerCloudStoreTest, anOverfullCloudIsCompactedByFlightsWithoutEdits) {
    std::vector<SyncableUserWord> words;
    const int total = LedgerState::activeLimit + 200;
    words.reserve(total);
    for (int i = 0; i < total; ++i) words.push_back(word("w" + std::to_string(i), "字", 1, kStart - total + i));
    seedCloud(words);
    EXPECT_TRUE(store->hasUploadWork());
    EXPECT_TRUE(store->needsMaintenance());

    int flights = 0;
    while (auto flight = store->beginUpload()) {
        ASSERT_LT(++flights, 5);
        EXPECT_TRUE(flight->edits.empty());
        auto write = store->write(*flight);
        EXPECT_TRUE(write.words.empty());
        EXPECT_LE(write.deletedRecordNames.size(), Store::writeDeletionLimit);
        // The new cut-offs go with the first write; the second finds them in the cloud's policy.
        EXPECT_EQ(write.policy.has_value(), flights == 1);
        if (write.policy) {
            EXPECT_FALSE(write.policy->evictionCutoffs.empty());
            EXPECT_TRUE(write.policy->words.empty());
        }
        EXPECT_EQ(write.expectedWords.size(), write.deletedRecordNames.size());
        store->finishUpload(flight->id, write, true);
    }
    // 200 evictions: 180 in the first write, 20 in the second. Then the policy's summaries keep the
    // copy out of bounds, but compacting it changes nothing more.
    EXPECT_EQ(flights, 2);
    EXPECT_EQ(store->load(false).cloud.activeWordCount, LedgerState::activeLimit);
    EXPECT_FALSE(store->needsMaintenance() && store->beginUpload());
}

TEST_F(LedgerCloudStoreTest, finishingAnotherFlightChangesNothingAndAReceiptAloneKeepsTheCloudCopy) {
    seedCloud({word("ni", "你", 2, kStart - 20)});
    pend(0, 3);
    auto flight = store->beginUpload();
    ASSERT_TRUE(flight);
    const size_t lines = lineCount(journal);
    const auto before = store->load(false);

    store->finishUpload(platform::Uuid::random(), store->write(*flight), true);
    EXPECT_EQ(store->load(false), before);
    EXPECT_EQ(lineCount(journal), lines);

    store->finishUpload(flight->id, std::nullopt, true);
    auto state = store->load(false);
    EXPECT_FALSE(state.flight);
    EXPECT_EQ(state.cloud, before.cloud);
    EXPECT_EQ(state.confirmedReceipts, std::set<platform::Uuid>{flight->id});
    EXPECT_TRUE(state.pending.empty()) << "a finished flight's edits do not come back";
    expectReplayMatches();
}

TEST_F(LedgerCloudStoreTest, shortEnglishWordsAndOlderRecordsAreUploadWork) {
    EXPECT_FALSE(store->hasUploadWork());
    EXPECT_FALSE(store->needsMaintenance());
    EXPECT_FALSE(store->beginUpload());

    auto hi = word("@hi", "hi", 1, kStart - 30);
    seedCloud({hi});
    EXPECT_TRUE(store->hasUploadWork());
    auto flight = store->beginUpload();
    ASSERT_TRUE(flight);
    auto write = store->write(*flight);
    ASSERT_EQ(write.words.size(), 1u);
    EXPECT_FALSE(write.words[0].isActive()) << "the short English word goes up as a deletion";
    store->finishUpload(flight->id, write, false);
    EXPECT_FALSE(store->hasUploadWork());
    EXPECT_TRUE(store->receiptsToRemove().empty());

    auto old = word("jiu", "旧", 1, kStart - 30);
    store->accept([&] {
        auto p = page({old}, {9});
        p.legacyRecordNames = {codec::recordName(old.key)};
        return p;
    }());
    EXPECT_TRUE(store->hasUploadWork());
    EXPECT_TRUE(store->needsMaintenance());
}

// Random ledgers: every write stays within its limits, and every change replays to the same state.
TEST_F(LedgerCloudStoreTest, randomExchangesStayWithinLimitsAndReplayExactly) {
    std::mt19937_64 rng(32);
    std::uniform_int_distribution<int> key(0, 600), count(1, 3), op(0, 9);
    for (int step = 0; step < 80; ++step) {
        clock->advance(kDay * 3);
        const double now = clock->wallSeconds();
        int o = op(rng);
        if (o < 4) {
            std::vector<UserDictDeltaEvent> events;
            int n = std::uniform_int_distribution<int>(1, 250)(rng);
            for (int i = 0; i < n; ++i) {
                int k = key(rng);
                events.push_back(k % 7 == 0 ? UserDictDeltaEvent(Kind::delete_, keyName(k), "词", 0, now - 1)
                                            : commit(keyName(k), "词", uint32_t(count(rng)), now - 1));
            }
            store->applyAndSave(events);
        } else if (o < 8) {
            if (auto flight = store->beginUpload()) {
                EXPECT_LE(flight->edits.size(), Store::flightEditLimit);
                auto write = store->write(*flight);
                EXPECT_LE(write.words.size(), Store::flightEditLimit);
                EXPECT_LE(write.deletedRecordNames.size(), Store::writeDeletionLimit);
                for (const auto& [name, record] : write.expectedWords)
                    EXPECT_EQ(store->load(false).cloud.words.at(name), record);
                if (o == 7) store->finishUpload(flight->id, write, op(rng) < 5);
                else store->finishUpload(flight->id, std::nullopt, false);
            }
        } else if (o == 8) {
            if (op(rng) < 3) {
                store->resetCursor(op(rng) == 0);
            } else {
                // A page as the cloud might send it: records, deletions of names known or not, a policy.
                CloudDictionaryPage p;
                auto s = ledger_test::randomSnapshot(rng);
                for (auto& [k, record] : s.words) p.words.push_back(record);
                const auto& cloud = store->load(false).cloud.words;
                for (auto it = cloud.begin(); it != cloud.end(); ++it)
                    if (op(rng) == 0) p.deletedRecordNames.push_back(it->first);
                p.deletedRecordNames.push_back("uw_unknown");
                if (op(rng) == 0) p.policy = s;
                if (op(rng) == 0 && !p.words.empty()) p.legacyRecordNames.insert(codec::recordName(p.words[0].key));
                p.cursor = {uint8_t(step)};
                p.moreComing = op(rng) < 3;
                store->accept(p);
            }
        } else {
            store->didRemoveReceipts(store->receiptsToRemove());
        }
        expectReplayMatches();
        if (::testing::Test::HasFailure()) return;
    }
}

// --- Against the in-memory cloud server, through the real cloud store.

class LedgerCloudExchangeTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(kStart);
    std::shared_ptr<MemoryCloudServer> server = std::make_shared<MemoryCloudServer>(clock);
    std::shared_ptr<MemoryCloudService> device = std::make_shared<MemoryCloudService>(server, "user-1");
    std::unique_ptr<CloudKitDatabase> db;
    std::string account;

    void SetUp() override {
        testing::processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        db = std::make_unique<CloudKitDatabase>("iCloud.mereloft.pinloom", device, clock);
        account = db->currentAccount();
        try {
            db->revision(account);  // a new account's zone is made on first use
        } catch (const CloudDictionaryError&) {}
    }

    std::unique_ptr<Store> open(const std::string& name) {
        return std::make_unique<Store>(dir.at(name + "/user_dict_ledger.json"), clock);
    }

    int fetchAll(Store& store) {
        int pages = 0;
        for (;;) {
            auto p = db->fetch(store.cursor(), account);
            store.accept(p);
            ++pages;
            if (!p.moreComing) return pages;
        }
    }

    void commitFlight(Store& store, const UserDictFlight& flight) {
        auto write = store.write(flight);
        db->commit(write, db->revision(account), account);
        store.finishUpload(flight.id, write, true);
    }

    void uploadAll(Store& store) {
        fetchAll(store);
        while (auto flight = store.beginUpload()) commitFlight(store, *flight);
        store.didRemoveReceipts([&] {
            auto ids = store.receiptsToRemove();
            db->removeReceipts(ids, account);
            return ids;
        }());
    }

    uint64_t cloudCount(const std::string& key) {
        auto stored = server->storedRecord("user-1", codec::recordID(key));
        if (!stored) return 0;
        auto record = codec::decode(*stored);
        return record ? record->count : 0;
    }
};

TEST_F(LedgerCloudExchangeTest, aPageSequenceRebuildsTheCloudCopy) {
    auto writer = open("a");
    std::vector<UserDictDeltaEvent> events;
    const int total = CloudKitDatabase::pageSize + 50;
    for (int i = 0; i < total; ++i) events.push_back(commit(keyName(i), "词", 2, kStart - 10));
    writer->applyAndSave(events);
    uploadAll(*writer);

    auto reader = open("b");
    EXPECT_EQ(fetchAll(*reader), 2);
    auto state = reader->load(false);
    EXPECT_EQ(state.cloud.activeWordCount, total);
    EXPECT_EQ(state.cloud.wordsByKey, writer->snapshot().words);
    EXPECT_EQ(state.cloud.wordsByKey, writer->load(false).cloud.wordsByKey)
        << "the writer's copy after its commits is what the cloud holds";

    // A restarted fetch builds the same copy again; the old one serves until the last page.
    reader->resetCursor(false);
    auto first = db->fetch(reader->cursor(), account);
    ASSERT_TRUE(first.moreComing);
    reader->accept(first);
    EXPECT_EQ(reader->load(false).cloud, state.cloud);
    reader->accept(db->fetch(reader->cursor(), account));
    EXPECT_EQ(reader->load(false).cloud.wordsByKey, state.cloud.wordsByKey);
    EXPECT_EQ(open("b")->load(false), reader->load(false));
}

// The commit reaches the server but its answer is lost, and the process ends: the next run finds
// the same flight, sees its receipt and ends it without sending it again, so its uses count once.
// A commit that never reached the server is sent again under the same id and also counts once.
TEST_F(LedgerCloudExchangeTest, aFlightInterruptedBeforeItsReceiptIsSettledExactlyOnce) {
    for (auto phase : {MemoryCloudService::Phase::afterApplying, MemoryCloudService::Phase::before}) {
        const bool applied = phase == MemoryCloudService::Phase::afterApplying;
        SCOPED_TRACE(applied ? "applied" : "not applied");
        const std::string key = applied ? "yi:一" : "er:二";
        const std::string name = applied ? "one" : "two";
        {
            auto store = open(name);
            fetchAll(*store);
            store->applyAndSave({commit(key.substr(0, key.find(':')), key.substr(key.find(':') + 1), 3, kStart - 1)});
            auto flight = store->beginUpload();
            ASSERT_TRUE(flight);
            device->failNext(CloudCall::modifyRecords,
                             CloudServiceError(CloudErrorCode::networkFailure, "connection lost"), 1, phase);
            auto write = store->write(*flight);
            EXPECT_ANY_THROW(db->commit(write, db->revision(account), account));
        }
        auto store = open(name);
        auto flight = store->inFlight();
        ASSERT_TRUE(flight);
        auto again = store->beginUpload();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->id, flight->id);
        if (db->hasReceipt(flight->id, account)) {
            EXPECT_TRUE(applied);
            store->finishUpload(flight->id, std::nullopt, true);
        } else {
            EXPECT_FALSE(applied);
            commitFlight(*store, *again);
        }
        EXPECT_FALSE(store->inFlight());
        EXPECT_FALSE(store->beginUpload());
        fetchAll(*store);
        EXPECT_EQ(cloudCount(key), 3u);
        EXPECT_EQ(store->load(false).cloud.wordsByKey.at(key).count, 3u);
        EXPECT_EQ(store->snapshot().words.at(key).count, 3u);

        // A late second finish of the same flight changes nothing.
        auto before = store->load(false);
        store->finishUpload(flight->id, store->write(*flight), true);
        EXPECT_EQ(store->load(false), before);
        ASSERT_EQ(store->receiptsToRemove(), std::set<platform::Uuid>{flight->id});
        db->removeReceipts(store->receiptsToRemove(), account);
        store->didRemoveReceipts({flight->id});
        EXPECT_FALSE(db->hasReceipt(flight->id, account));
        EXPECT_FALSE(store->needsMaintenance());
    }
}

// Two devices edit the same word: the second commit's conflict basis is stale, so the server
// refuses it; after a fetch the same flight's fresh write goes through and keeps both devices' uses.
TEST_F(LedgerCloudExchangeTest, aStaleWriteIsRefusedAndTheRetryKeepsBothDevicesUses) {
    auto a = open("a");
    auto b = open("b");
    fetchAll(*a);
    fetchAll(*b);
    a->applyAndSave({commit("hao", "好", 2, kStart - 5)});
    b->applyAndSave({commit("hao", "好", 5, kStart - 4)});
    uploadAll(*a);

    auto flight = b->beginUpload();
    ASSERT_TRUE(flight);
    try {
        db->commit(b->write(*flight), db->revision(account), account);
        ADD_FAILURE() << "the stale write was committed";
    } catch (const CloudDictionaryError& e) {
        EXPECT_EQ(e.errorCase(), CloudDictionaryError::Case::conflict);
    }
    fetchAll(*b);
    commitFlight(*b, *flight);
    EXPECT_EQ(cloudCount("hao:好"), 7u);
}

}  // namespace
}  // namespace pinloom
