// Voice learning travelling between devices through the dictionary's sync pass: each device has its
// own shared folder, learning store and sync manager, on one record server.
#include "PinloomIME/voice/VoiceLearningSyncLink.h"
#include "PinloomSync/manager/CloudKitSyncManager.h"
#include "PinloomSync/tests/CloudTestSupport.h"
#include "platform/MainLoop.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace pinloom {
namespace {

using sync::CloudKitSyncManager;

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One device; `service` decides the server and the account it is signed in to.
struct VoiceDevice {
    testing::TempDir folder;
    std::shared_ptr<CloudService> service;
    std::shared_ptr<VoiceLearningSyncLink> link;
    std::unique_ptr<CloudKitSyncManager> manager;
    std::shared_ptr<std::string> manualText = std::make_shared<std::string>();

    explicit VoiceDevice(std::shared_ptr<CloudService> cloudService) : service(std::move(cloudService)) {
        SharedStorageLocations locations(folder.str());
        link = std::make_shared<VoiceLearningSyncLink>(locations);
        CloudKitSyncManager::Options options(locations);
        options.ledgerStore = std::make_shared<UserDictLedgerStore>(locations.ledgerURL());
        options.database = std::make_shared<CloudKitDatabase>("iCloud.mereloft.pinloom", service);
        options.voiceStore = link;
        auto text = manualText;
        options.manualSettings = sync::ManualHotwordSettings{
            [text] { return *text; }, [text](const std::string& value) { *text = value; }, {}};
        options.notificationName = std::string(PinloomSharedIdentifiers::userDictUpdatedNotification);
        options.cloudSyncAllowed = [] { return true; };
        manager = std::make_unique<CloudKitSyncManager>(std::move(options));
    }
    VoiceLearningStore store() const { return VoiceLearningStore(SharedStorageLocations(folder.str())); }
    VoiceLearningLedger ledger() const { return store().readLedger(); }
    sync::SyncCycleReport cycle() { return manager->synchronizeNow(true, false); }
    std::string cache(const char* name) const { return fileText(folder.at(name)); }
};

class VoiceLearningSync : public ::testing::Test {
protected:
    void SetUp() override {
        testing::processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (config.path / "config").c_str(), 1);
    }
    testing::TempDir config;
};

// A device on the private PostgreSQL server whose account can be switched.
struct SwitchableAccount {
    std::shared_ptr<std::string> account;
    std::shared_ptr<CloudService> service;
};

SwitchableAccount postgresDevice(const std::string& user, const std::string& account) {
    auto& server = testing::PostgresTestServer::shared();
    server.makeRole(user);
    PostgresCloudOptions options;
    options.watchSettings = false;
    auto current = std::make_shared<std::string>(account);
    const std::string connection = server.connectionString(user);
    options.settings = [connection, current] { return CloudAccountSettings{connection, *current}; };
    return {current, std::make_shared<PostgresCloudService>(std::move(options))};
}

TEST_F(VoiceLearningSync, learningTravelsBothWaysAndThroughAnAccountSwitch) {
    if (!testing::PostgresTestServer::shared().running())
        GTEST_SKIP() << "no private PostgreSQL server: " << testing::PostgresTestServer::shared().failure();
    const std::string home = testing::uniqueAccountName();
    const std::string other = home + "-other";
    auto first = postgresDevice("voiceuser", home);
    auto second = postgresDevice("voiceuser", home);
    VoiceDevice a(first.service), b(second.service);

    // A rule and a manual hotword list taught on the first device reach the second.
    a.store().addManualRule("陈光记", "晨光集");
    *a.manualText = "甲，乙";
    auto sent = a.cycle();
    EXPECT_GE(sent.pushedVoiceCount, 4) << "the rule, its term and two manual hotwords";
    auto got = b.cycle();
    EXPECT_GE(got.pulledVoiceCount, 4);
    EXPECT_EQ(b.cache("voice_corrections.json"), a.cache("voice_corrections.json"));
    EXPECT_EQ(b.cache("voice_learned_hotwords.json"), a.cache("voice_learned_hotwords.json"));
    EXPECT_NE(b.cache("voice_corrections.json").find("晨光集"), std::string::npos);
    EXPECT_EQ(*b.manualText, "甲，乙") << "the merged list is written back to the settings";

    // The way back: the second device deletes the rule and reorders the hotwords.
    b.store().deleteRule("陈光记");
    *b.manualText = "乙，甲";
    b.cycle();
    a.cycle();
    EXPECT_TRUE(a.ledger().corrections.at("陈光记").isDeleted);
    EXPECT_EQ(a.cache("voice_corrections.json"), "[]");
    EXPECT_EQ(*a.manualText, "乙，甲");
    EXPECT_FALSE(a.store().hasPendingVoiceChanges());

    // The second device signs in to another account: its learning is archived, and what it learns
    // there stays there.
    *second.account = other;
    auto switched = b.cycle();
    EXPECT_TRUE(b.ledger().corrections.empty());
    EXPECT_TRUE(std::filesystem::exists(b.store().archiveURL(*a.ledger().sync.account)));
    EXPECT_EQ(*b.manualText, "") << "the other account has no manual hotwords";
    b.store().addManualRule("别的错", "别的对");
    b.cycle();
    a.cycle();
    EXPECT_EQ(a.ledger().corrections.count("别的错"), 0u) << "accounts never mix";

    // Back home: the archived ledger returns, with what the first device learned meanwhile.
    a.store().addManualRule("回家错", "回家对");
    a.cycle();
    *second.account = home;
    b.cycle();
    const auto back = b.ledger();
    EXPECT_TRUE(back.corrections.count("陈光记") && back.corrections.at("陈光记").isDeleted);
    EXPECT_EQ(back.corrections.count("回家错"), 1u);
    EXPECT_EQ(back.corrections.count("别的错"), 0u);
    EXPECT_EQ(*b.manualText, "乙，甲");
    (void)switched;
}

class VoiceLearningSyncMemory : public VoiceLearningSync {
protected:
    testing::MemoryBackend backend{30 * 86400.0};
    std::string account = testing::uniqueAccountName();
};

TEST_F(VoiceLearningSyncMemory, aPendingKeyWithoutItsItemNoLongerStopsUploads) {
    VoiceDevice a(backend.device("u", account)), b(backend.device("u", account));
    a.store().addManualRule("陈光记", "晨光集");
    a.cycle();
    // A ledger damaged by hand: a pending key whose term is gone.
    auto ledger = a.ledger();
    ledger.sync.pending["t:不见了"] = 2;
    ledger.sync.pending["m:也不见了"] = 0;
    VoiceLearningStore::persist(ledger, a.store().ledgerURL());
    a.store().addManualRule("错字", "对字");
    auto sent = a.cycle();
    EXPECT_GE(sent.pushedVoiceCount, 2) << "the new rule and its term went out";
    EXPECT_TRUE(a.ledger().sync.pending.empty());
    EXPECT_FALSE(a.store().hasPendingVoiceChanges());
    b.cycle();
    EXPECT_EQ(b.ledger().corrections.count("错字"), 1u);
}

TEST_F(VoiceLearningSyncMemory, devicesWithEqualVersionsConverge) {
    VoiceDevice a(backend.device("u", account)), b(backend.device("u", account));
    a.store().addManualRule("陈光记", "晨光集");
    a.cycle();
    b.cycle();
    ASSERT_EQ(b.ledger().corrections.count("陈光记"), 1u);
    // Both change the same rule once before either hears of the other: the versions meet.
    a.store().togglePinRule("陈光记");
    b.store().deleteRule("陈光记");
    ASSERT_EQ(a.ledger().corrections.at("陈光记").sync->revision, b.ledger().corrections.at("陈光记").sync->revision);
    for (int round = 0; round < 3; ++round) {
        a.cycle();
        b.cycle();
    }
    const auto onA = a.ledger(), onB = b.ledger();
    EXPECT_TRUE(onA.corrections.at("陈光记").isDeleted) << "the deletion reached the device that pinned";
    EXPECT_EQ(onA.corrections, onB.corrections);
    EXPECT_EQ(onA.terms, onB.terms);
    EXPECT_EQ(a.cache("voice_corrections.json"), b.cache("voice_corrections.json"));
    EXPECT_FALSE(a.store().hasPendingVoiceChanges());
    EXPECT_FALSE(b.store().hasPendingVoiceChanges());
}

}  // namespace

// The input method's manual hotword settings reconcile on the main loop, where the settings window
// saves the voice settings: from a sync worker the work waits for the loop, and is dropped when the
// loop does not take it in time.
TEST(ManualHotwordSettingsOnTheMainLoop, runTheWorkOnTheLoopOrDropIt) {
    auto loop = platform::MainLoop::deterministic();
    loop->runUntilIdle();  // this thread runs the loop
    const auto settings = VoiceLearningSyncLink::manualHotwordSettings("group.test", nullptr, loop.get(), 0.2);
    ASSERT_TRUE(settings.onOwner);

    std::thread::id ranOn;
    EXPECT_TRUE(settings.onOwner([&] { ranOn = std::this_thread::get_id(); })) << "on the loop itself: at once";
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    ranOn = {};
    bool answered = false;
    std::thread worker([&] { answered = settings.onOwner([&] { ranOn = std::this_thread::get_id(); }); });
    while (ranOn == std::thread::id()) loop->runUntilIdle();
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "the worker's work ran on the loop";

    bool ran = false;
    std::thread late([&] { answered = settings.onOwner([&] { ran = true; }); });
    late.join();  // nobody ran the loop meanwhile
    EXPECT_FALSE(answered);
    loop->runUntilIdle();
    EXPECT_FALSE(ran) << "work given up on never runs later";
}

}  // namespace pinloom
