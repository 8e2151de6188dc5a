// Two devices of one user syncing through the same record server, in memory and on PostgreSQL.
#include "PinloomSync/sync/DictionaryPushListener.h"
#include "PinloomSync/tests/CloudTestSupport.h"
#include "PinloomSync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>
#include <thread>

namespace pinloom {
namespace {

using namespace sync_test;
using Kind = UserDictDeltaEvent::Kind;

// Four digits from 1000 keep the words equally long: i = 0 gives "@en:word1000" and "word1000".
// The compiled records are keyed by reading, colon and text, so this word is looked up as
// "@en:word1000:word1000".
std::string wordReading(int i) { return "@en:word" + std::to_string(1000 + i); }
std::string wordText(int i) { return "word" + std::to_string(1000 + i); }

class SyncDevices : public ::testing::TestWithParam<std::string> {
protected:
    testing::TempDir config;
    std::unique_ptr<testing::CloudBackend> backend;
    std::string user = "syncuser";
    std::string account;

    void SetUp() override {
        testing::processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (config.path / "config").c_str(), 1);
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees the
        // null backend. A parameter other than "Postgres" gets the memory backend.
        if (GetParam() == "Postgres") {
            if (!testing::PostgresTestServer::shared().running())
                GTEST_SKIP() << "no private PostgreSQL server: " << testing::PostgresTestServer::shared().failure();
            backend = std::make_unique<testing::PostgresBackend>(30 * 86400.0);
        } else {
            backend = std::make_unique<testing::MemoryBackend>(30 * 86400.0);
        }
        account = testing::uniqueAccountName();
    }

    // Devices made by repeated calls share the user, the account and the backend, but each has its
    // own folder, ledger and manager. A word can therefore pass from one to the other only through
    // the record server.
    std::unique_ptr<SyncDevice> device() { return std::make_unique<SyncDevice>(backend->device(user, account)); }
};

TEST_P(SyncDevices, wordsDeletionsAndRetractionsTravelBetweenDevices) {
    auto a = device();
    auto b = device();
    queueCommit(a->locations(), "@en:hello", "hello", 2, 1'700'000'000);
    // The word is committed in two events with different times, which lets the retraction further
    // down name just one of them by its time.
    DeltaLog(a->locations().deltaLogURL())
        .append(UserDictDeltaEvent(Kind::commit, "@en:world", "world", 1, 1'700'000'010, true));
    DeltaLog(a->locations().deltaLogURL())
        .append(UserDictDeltaEvent(Kind::commit, "@en:world", "world", 1, 1'700'000'020, true));
    auto sent = a->cycle();
    // Words are counted here, not events: three events were queued, but they touch two words.
    EXPECT_EQ(sent.pushedWordCount, 2);
    EXPECT_EQ(sent.activeChannels, std::vector<std::string>{"CloudKit"});
    auto got = b->cycle();
    EXPECT_EQ(got.pulledWordCount, 2);
    EXPECT_TRUE(got.postedDarwinNotification);
    auto words = b->compiledWords();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words.at("@en:hello:hello").count, 2u);
    EXPECT_EQ(words.at("@en:world:world").count, 2u);
    EXPECT_EQ(got.compiledUserWordCount, 2);

    // A deletion on the second device and a retraction on the first.
    b->manager->deleteWord("@en:hello", "hello");
    // This cycle has to run before a's next one. It uploads the deletion, a's single cycle then
    // fetches it and uploads the retraction, and b's second cycle fetches that.
    b->cycle();
    // The last argument is the time of the second commit of "world". Of the two uses at ...010 and
    // ...020 the later one goes, so the count falls from 2 to 1 and the word stays live.
    DeltaLog(a->locations().deltaLogURL())
        .append(UserDictDeltaEvent(Kind::retract, "@en:world", "world", 0, 1'700'000'030, std::nullopt, 1'700'000'020));
    a->cycle();
    b->cycle();
    for (auto* d : {a.get(), b.get()}) {
        auto live = d->compiledWords();
        EXPECT_EQ(live.count("@en:hello:hello"), 0u) << "the deletion travelled";
        ASSERT_EQ(live.count("@en:world:world"), 1u);
        EXPECT_EQ(live.at("@en:world:world").count, 1u) << "the retraction travelled";
    }
}

TEST_P(SyncDevices, twoDevicesCommittingTheSameWordsConcurrentlyLoseNone) {
    auto a = device();
    auto b = device();
    const int rounds = GetParam() == "Postgres" ? 40 : 100;
    for (int round = 0; round < rounds; ++round) {
        // Both devices queue the same words with the same time before either cycle starts, so the
        // two passes compete to write the same records.
        for (auto* d : {a.get(), b.get()})
            for (int w = 0; w < 3; ++w)
                queueCommit(d->locations(), wordReading(w), wordText(w), 1, 1'700'000'000 + round);
        // Offline use is allowed, so a cloud failure ends up in the report. An exception leaving
        // the thread function would terminate the whole test program.
        std::thread other([&] { b->cycle(true); });
        a->cycle(true);
        other.join();
    }
    // Conflicts may have left work for later passes; a few quiet cycles settle it.
    for (int settle = 0; settle < 3; ++settle) {
        // Offline use is not allowed here, so a cloud failure throws and fails the test. One round
        // would not do: a cannot see what b uploads after a's own cycle.
        a->cycle();
        b->cycle();
    }
    for (auto* d : {a.get(), b.get()}) {
        auto live = d->compiledWords();
        ASSERT_EQ(live.size(), 3u);
        // Each round adds one use per device, so a word must reach 2 * 40 = 80 on PostgreSQL and 2
        // * 100 = 200 in memory. A lower number means an overwritten update, a higher one an
        // update applied twice.
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ(live.at(wordReading(w) + ":" + wordText(w)).count, uint64_t(2 * rounds)) << wordText(w);
    }
}

TEST_P(SyncDevices, aCommitOnOneDeviceReachesTheOtherThroughThePushPath) {
    auto a = device();
    auto b = device();
    a->cycle();
    b->cycle();  // both subscribed
    // Both atomics are captured by reference in the callback. They are declared before the
    // listener and so are destroyed after it.
    std::atomic<int> scheduled{0};
    std::atomic<bool> switchOn{true};
    // The input method's push path: ignored while the switch is off or for another subscription.
    sync::DictionaryPushListener listener(b->service, [&](const std::optional<std::string>& id) {
        // A notice without an id is ignored too, because an empty optional compares unequal to any
        // string.
        if (!switchOn || id != std::string(sync::CloudKitSyncManager::subscriptionID)) return;
        ++scheduled;
    });
    listener.setSyncEnabled(true);
    // The listening side may take a moment to start listening: commit again until a notice arrives.
    for (int attempt = 0; attempt < 30 && scheduled == 0; ++attempt) {
        queueCommit(a->locations(), "@en:pushed", "pushed", 1, 1'700'000'000 + attempt);
        a->cycle();
        for (int i = 0; i < 12 && scheduled == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_GE(scheduled.load(), 1);
    // The callback only counts, so b has to run a cycle itself to fetch the word.
    b->cycle();
    EXPECT_EQ(b->compiledWords().count("@en:pushed:pushed"), 1u);

    listener.setSyncEnabled(false);
    // Read after the listener is switched off and compared as a difference, since the loop above
    // may have counted more than one notice.
    int before = scheduled;
    queueCommit(a->locations(), "@en:quiet", "quiet", 1, 1'700'000'001);
    a->cycle();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(scheduled.load(), before) << "no connection while sync is off";
}

// Every TEST_P runs once per value. The value doubles as the test name suffix and is compared
// literally in the fixture, so a renamed value must be changed there too.
INSTANTIATE_TEST_SUITE_P(Servers, SyncDevices, ::testing::Values("Memory", "Postgres"),
                         [](const auto& info) { return info.param; });

// --- Faults, in memory: one injected failure at every step of a pass.

class SyncFaults : public ::testing::Test {
protected:
    void SetUp() override {
        testing::processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (config.path / "config").c_str(), 1);
    }
    testing::TempDir config;
    // Each device puts its own service on this one server, so a hook set on one device's service
    // does not fire for the other.
    std::shared_ptr<MemoryCloudServer> server = std::make_shared<MemoryCloudServer>();
};

TEST_F(SyncFaults, aFaultAtAnyCloudStepLosesNothingAndTheNextPassCompletes) {
    auto serviceA = std::make_shared<MemoryCloudService>(server, "user/faults");
    SyncDevice a(serviceA);
    SyncDevice b(std::make_shared<MemoryCloudService>(server, "user/faults"));
    const std::vector<CloudCall> calls = {CloudCall::accountStatus,     CloudCall::fetchUserRecordName,
                                          CloudCall::fetchRecords,      CloudCall::fetchZone,
                                          CloudCall::saveZone,          CloudCall::saveSubscription,
                                          CloudCall::recordZoneChanges, CloudCall::modifyRecords};
    // The number keeps rising across both phases, so it is also the total of distinct words the
    // two devices must hold at any check.
    int word = 0;
    int faultsHit = 0;
    for (auto phase : {MemoryCloudService::Phase::before, MemoryCloudService::Phase::afterApplying}) {
        for (int step = 0;; ++step) {
            // New words on both sides, so every pass has something to send and to fetch.
            queueCommit(a.locations(), wordReading(word), wordText(word), 1, 1'700'000'000 + word);
            ++word;
            b.cycle();
            std::atomic<int> seen{0};
            std::atomic<bool> hit{false};
            for (auto call : calls)
                serviceA->setHook(call, [&, call] {
                    if (seen++ != step) return;
                    hit = true;
                    if (phase == MemoryCloudService::Phase::before)
                        throw CloudServiceError(CloudErrorCode::networkFailure, "injected");
                    // In the second phase the hook does not throw. It arms one failure of the same
                    // call for after it has been applied, so the device is told of a failure
                    // although the server did the work.
                    serviceA->failNext(call, CloudServiceError(CloudErrorCode::networkFailure, "injected"), 1, phase);
                });
            auto faulted = a.cycle(true);
            for (auto call : calls) serviceA->setHook(call, {});
            // No hit means the pass made no more than `step` calls, so each of its steps has had
            // its fault. The word queued in this round reaches b in the next phase.
            if (!hit) break;
            ++faultsHit;
            // A failed subscription is left for a later pass and leaves no notice; any other failed
            // step does.
            if (faulted.cloudNotice) {
                EXPECT_EQ(faulted.cloudNotice->rfind("云端同步异常 · ", 0), 0u) << "step " << step;
            }
            auto clean = a.cycle();
            EXPECT_EQ(clean.activeChannels, std::vector<std::string>{"CloudKit"}) << "step " << step;
            b.cycle();
            auto fromA = a.compiledWords();
            EXPECT_EQ(fromA.size(), size_t(word)) << "step " << step;
            EXPECT_EQ(b.compiledWords(), fromA) << "step " << step;
        }
    }
    // Guards against a loop that ends at once because the hooks never fire, which would let the
    // test pass without testing anything.
    EXPECT_GT(faultsHit, 10);
}

// A ledger store that fails its n-th cloud-exchange operation once.
class BreakingLedger : public UserDictLedgerStore {
public:
    using UserDictLedgerStore::UserDictLedgerStore;
    // The counter starts at 0 and only rises, so -1 is never matched and the store works normally.
    std::atomic<int> failAt{-1};
    std::atomic<int> seen{0};
    std::atomic<bool> hit{false};

    // In this and the overrides below, the comma runs step() first. If it throws, the base method
    // is not entered and the ledger is left untouched by the failing operation.
    void useAccount(const std::string& a) override { step(), UserDictLedgerStore::useAccount(a); }
    std::optional<std::vector<uint8_t>> cursor() override { return step(), UserDictLedgerStore::cursor(); }
    void resetCursor(bool z) override { step(), UserDictLedgerStore::resetCursor(z); }
    void accept(const CloudDictionaryPage& p) override { step(), UserDictLedgerStore::accept(p); }
    std::optional<UserDictFlight> inFlight() override { return step(), UserDictLedgerStore::inFlight(); }
    bool hasUploadWork() override { return step(), UserDictLedgerStore::hasUploadWork(); }
    std::optional<UserDictFlight> beginUpload() override { return step(), UserDictLedgerStore::beginUpload(); }
    CloudDictionaryWrite write(const UserDictFlight& f) override { return step(), UserDictLedgerStore::write(f); }
    void finishUpload(const platform::Uuid& id, const std::optional<CloudDictionaryWrite>& w, bool r) override {
        step(), UserDictLedgerStore::finishUpload(id, w, r);
    }
    std::set<platform::Uuid> receiptsToRemove() override { return step(), UserDictLedgerStore::receiptsToRemove(); }
    void didRemoveReceipts(const std::set<platform::Uuid>& ids) override {
        step(), UserDictLedgerStore::didRemoveReceipts(ids);
    }

private:
    void step() {
        // The counter moves on even when the failure is thrown, so later operations of the same
        // pass succeed.
        if (seen++ == failAt) {
            hit = true;
            throw UserDictLedgerError(UserDictLedgerError::Case::writeFailed, "injected ledger failure");
        }
    }
};

TEST_F(SyncFaults, aLedgerFailureAtAnyStepOfAPassLosesNothing) {
    std::shared_ptr<BreakingLedger> breaking;
    SyncDevice a(std::make_shared<MemoryCloudService>(server, "user/ledger"), [&](const std::string& url) {
        // The device holds the store as its base type; this second pointer to the same object lets
        // the test arm the failure.
        breaking = std::make_shared<BreakingLedger>(url);
        return breaking;
    });
    SyncDevice b(std::make_shared<MemoryCloudService>(server, "user/ledger"));
    int word = 0;
    for (int step = 0;; ++step) {
        queueCommit(a.locations(), wordReading(word), wordText(word), 1, 1'700'000'000 + word);
        ++word;
        b.cycle();
        // Reset directly before the pass under test, since constructing the device and earlier
        // cycles also count operations.
        breaking->seen = 0;
        breaking->hit = false;
        breaking->failAt = step;
        bool failed = false;
        // Unlike a cloud failure, a ledger failure leaves the cycle as an exception even with
        // offline use allowed.
        try {
            a.cycle(true);
        } catch (const UserDictLedgerError&) {
            failed = true;
        }
        breaking->failAt = -1;
        if (!breaking->hit) break;
        EXPECT_TRUE(failed) << "a ledger failure ends the cycle, step " << step;
        a.cycle();
        b.cycle();
        EXPECT_EQ(a.compiledWords().size(), size_t(word)) << "step " << step;
        EXPECT_EQ(b.compiledWords(), a.compiledWords()) << "step " << step;
    }
    // The last round hits nothing, so failures injected are word - 1; more than 5 words means at
    // least 5 failing steps were tried.
    EXPECT_GT(word, 5);
}

}  // namespace
}  // namespace pinloom
