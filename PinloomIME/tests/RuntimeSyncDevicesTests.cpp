// Two devices' runtimes on one cloud server (in memory and on PostgreSQL): a word committed on one
// reaches the other's personal dictionary through the push path alone (the notice connection, the
// push delegate, the scheduler and a cycle), and while the word-sync switch is off no push is acted on.
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeSyncManager.h"
#include "PinloomIME/tests/RuntimeTestSupport.h"
#include "PinloomSync/tests/CloudTestSupport.h"
#include "PinloomSync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pinloom {
namespace {

using namespace std::chrono_literals;

// One device: its shared folder, cloud service, sync manager and runtime on a loop of its own.
struct Device {
    explicit Device(std::shared_ptr<CloudService> cloud) : service(std::move(cloud)) {
        SharedStorageLocations locations(folder.str());
        sync::CloudKitSyncManager::Options options(locations);
        options.ledgerStore = std::make_shared<UserDictLedgerStore>(locations.ledgerURL());
        options.database =
            std::make_shared<CloudKitDatabase>(std::string(PinloomSharedIdentifiers::iCloudContainerID), service);
        options.notificationName = std::string(PinloomSharedIdentifiers::userDictUpdatedNotification);
        options.cloudSyncAllowed = [this] { return switchOn.load(); };
        manager = std::make_shared<sync::CloudKitSyncManager>(std::move(options));

        RuntimeEnvironment env = testing::quietRuntimeEnvironment(*loop, locations);
        env.abbreviationsEnabled = [] { return false; };
        env.syncManager = std::make_shared<RuntimeSyncManager>(manager, service, [this] { return switchOn.load(); });
        runtime = runtimes.make(std::move(env));
    }
    ~Device() {
        // The runtime first: it closes the notice connection before the service goes.
        runtime.reset();
        runtimes.waitUntilGone();
    }

    SharedStorageLocations locations() const { return SharedStorageLocations(folder.str()); }
    // A word learned on this device and sent with a cycle asked for now.
    void commitAndSync(const std::string& word) {
        sync_test::queueCommit(locations(), "@en:" + word, word, 1, 1'700'000'000);
        runtime->syncNow(false);
        runtime->waitUntilSettled();
    }
    bool hasCompiled(const std::string& word) const {
        const auto cache = manager->compiled();
        if (!cache) return false;
        const auto found = cache->regularWords.find("@en:" + word + ":" + word);
        return found != cache->regularWords.end() && found->second.isActive();
    }
    // Delivers the notices that arrived; lets a cycle they scheduled start and finish.
    void pump() {
        runtime->waitUntilSettled();
        if (!runtime->syncScheduler().isIdle()) {
            loop->advance(PinloomIMKitRuntime::syncBurstDelay);
            runtime->waitUntilSettled();
        }
    }

    testing::TempDir folder;
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::atomic<bool> switchOn{true};
    std::shared_ptr<CloudService> service;
    std::shared_ptr<sync::CloudKitSyncManager> manager;
    testing::MadeRuntimes runtimes;
    std::shared_ptr<PinloomIMKitRuntime> runtime;
};

class RuntimeSyncDevices : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        testing::processRuntimeDirectory();
        ::setenv("XDG_CONFIG_HOME", (config.path / "config").c_str(), 1);
        if (GetParam() == "Postgres") {
            if (!testing::PostgresTestServer::shared().running())
                GTEST_SKIP() << "no private PostgreSQL server: " << testing::PostgresTestServer::shared().failure();
            backend = std::make_unique<testing::PostgresBackend>(30 * 86400.0);
        } else {
            backend = std::make_unique<testing::MemoryBackend>(30 * 86400.0);
        }
        account = testing::uniqueAccountName();
    }

    std::unique_ptr<Device> device() { return std::make_unique<Device>(backend->device("runtimeuser", account)); }

    // Starts both runtimes (each subscribes in its first cycle) and moves the second one's clock past
    // the interval after that cycle, so a push is the only thing that can start its next one.
    void startBoth(Device& a, Device& b) {
        for (Device* d : {&a, &b}) {
            d->runtime->start();
            d->runtime->waitUntilSettled();
            EXPECT_TRUE(d->runtime->isListeningForPushes());
        }
        b.loop->advance(PinloomIMKitRuntime::syncMinimumInterval);
        b.runtime->waitUntilSettled();
        ASSERT_TRUE(b.runtime->syncScheduler().isIdle());
    }

    // Commits `word` on `a` and waits for it in `b`'s dictionary. A listening connection that is
    // still being opened misses a notice, so a later commit on `a` nudges again.
    bool reachesThroughPush(Device& a, Device& b, const std::string& word) {
        a.commitAndSync(word);
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (attempt > 0) a.commitAndSync(word + "nudge" + std::to_string(attempt));
            const auto deadline = std::chrono::steady_clock::now() + 3s;
            while (std::chrono::steady_clock::now() < deadline) {
                b.pump();
                if (b.hasCompiled(word)) return true;
                std::this_thread::sleep_for(20ms);
            }
        }
        return false;
    }

    testing::TempDir config;
    std::unique_ptr<testing::CloudBackend> backend;
    std::string account;
};

TEST_P(RuntimeSyncDevices, aWordCommittedOnOneReachesTheOtherThroughThePushPath) {
    auto a = device();
    auto b = device();
    startBoth(*a, *b);
    EXPECT_FALSE(b->hasCompiled("pushed"));
    EXPECT_TRUE(reachesThroughPush(*a, *b, "pushed"));
    // The personal dictionary file the engine reads was rebuilt with it.
    EXPECT_TRUE(std::filesystem::exists(b->locations().userDictURL()));
}

TEST_P(RuntimeSyncDevices, withTheSwitchOffNoPushIsActedOnAndTheConnectionCloses) {
    auto a = device();
    auto b = device();
    startBoth(*a, *b);
    // A third party on the account tells when a notice has gone out.
    auto witnessService = backend->device("runtimeuser", account);
    std::atomic<int> notices{0};
    sync::DictionaryPushListener witness(witnessService, [&](const std::optional<std::string>& id) {
        if (id == std::string(sync::CloudKitSyncManager::subscriptionID)) ++notices;
    });
    witness.setSyncEnabled(true);

    // Switched off while the connection is still open: the notice arrives and is ignored.
    b->switchOn = false;
    for (int attempt = 0; attempt < 6 && notices == 0; ++attempt) {
        a->commitAndSync("quiet" + std::to_string(attempt));
        for (int i = 0; i < 150 && notices == 0; ++i) std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(notices.load(), 0) << "no notice went out";
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(20ms);
        b->runtime->waitUntilSettled();
        EXPECT_TRUE(b->runtime->syncScheduler().isIdle()) << "a push scheduled a cycle with the switch off";
    }
    EXPECT_FALSE(b->hasCompiled("quiet0"));

    // Told of the change, the runtime closes the connection; switched on again, it reopens it and
    // pushes work again.
    b->runtime->handleSyncSwitchChange();
    EXPECT_FALSE(b->runtime->isListeningForPushes());
    b->switchOn = true;
    b->runtime->handleSyncSwitchChange();
    EXPECT_TRUE(b->runtime->isListeningForPushes());
    EXPECT_TRUE(reachesThroughPush(*a, *b, "again"));
    EXPECT_TRUE(b->hasCompiled("quiet0")) << "the cycle pulled what came in meanwhile";
}

INSTANTIATE_TEST_SUITE_P(Servers, RuntimeSyncDevices, ::testing::Values("Memory", "Postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace pinloom
