// A process killed at any moment of a sync cycle: every queued change is counted exactly once after
// the next cycle, whatever the killed one had done.
#include "PinloomSync/tests/CloudTestSupport.h"
#include "PinloomSync/tests/SyncTestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace pinloom {
namespace {

using namespace sync_test;

std::unique_ptr<CloudKitSyncManager> localManager(const std::string& folder) {
    CloudKitSyncManager::Options options(SharedStorageLocations{folder});
    options.ledgerStore = std::make_shared<UserDictLedgerStore>(options.locations.ledgerURL());
    options.cloudSyncAllowed = [] { return false; };
    options.notificationName = std::string(PinloomSharedIdentifiers::userDictUpdatedNotification);
    return std::make_unique<CloudKitSyncManager>(std::move(options));
}

TEST(SyncCrash, aCycleKilledAtAnyPointLosesAndDoublesNoQueuedChange) {
    testing::processRuntimeDirectory();
    testing::TempDir dir;
    SharedStorageLocations locations(dir.str());
    std::map<std::string, uint64_t> expected;
    std::mt19937 rng(20261231);
    std::uniform_int_distribution<int> delayMicros(0, 12000);
    int killed = 0;
    for (int round = 0; round < 110; ++round) {
        for (int i = 0; i < 4; ++i) {
            int w = (round * 4 + i) % 9;
            std::string reading = "@en:crash" + std::to_string(100 + w);
            queueCommit(locations, reading, "crash" + std::to_string(100 + w), 1, 1'700'000'000 + round);
            ++expected[reading + ":crash" + std::to_string(100 + w)];
        }
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never returns into the test program: its own exit handlers belong to the parent.
            try {
                for (;;) localManager(dir.str())->synchronizeNow(false, true);
            } catch (...) {
                ::_exit(3);
            }
        }
        ::usleep(static_cast<useconds_t>(delayMicros(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status)) ++killed;
        ASSERT_FALSE(WIFEXITED(status)) << "the child failed a cycle (status " << WEXITSTATUS(status) << ")";
    }
    EXPECT_GT(killed, 100);
    auto survivor = localManager(dir.str());
    survivor->synchronizeNow(false, true);
    std::map<std::string, uint64_t> counted;
    if (auto cache = survivor->compiled())
        for (const auto& [key, record] : cache->regularWords) counted[key] = record.count;
    EXPECT_EQ(counted, expected);
    EXPECT_TRUE(DeltaLog(locations.deltaLogURL()).pending().empty());
}

// The same with the cloud pass on the private PostgreSQL server: after the kills, a clean cycle on the
// killed device and one on a second device show every queued change exactly once on both.
TEST(SyncCrash, aCycleKilledDuringItsCloudPassLosesAndDoublesNothingOnTheServer) {
    testing::processRuntimeDirectory();
    testing::TempDir config;
    ::setenv("XDG_CONFIG_HOME", (config.path / "config").c_str(), 1);
    if (!testing::PostgresTestServer::shared().running())
        GTEST_SKIP() << "no private PostgreSQL server: " << testing::PostgresTestServer::shared().failure();
    testing::PostgresBackend backend(30 * 86400.0);
    const std::string account = testing::uniqueAccountName();
    SyncDevice a(backend.device("crashuser", account));
    a.cycle();  // the zone exists before the kills
    std::map<std::string, uint64_t> expected;
    std::mt19937 rng(1231);
    std::uniform_int_distribution<int> delayMicros(0, 40000);
    int killed = 0;
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 3; ++i) {
            int w = (round * 3 + i) % 7;
            std::string reading = "@en:cloudcrash" + std::to_string(100 + w);
            queueCommit(a.locations(), reading, "cloudcrash" + std::to_string(100 + w), 1, 1'700'000'000 + round);
            ++expected[reading + ":cloudcrash" + std::to_string(100 + w)];
        }
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                SyncDevice again(backend.device("crashuser", account));
                // The child works in the killed device's folder.
                CloudKitSyncManager::Options options(a.locations());
                options.ledgerStore = std::make_shared<UserDictLedgerStore>(a.locations().ledgerURL());
                options.database = again.database;
                options.cloudSyncAllowed = [] { return true; };
                CloudKitSyncManager manager(std::move(options));
                for (;;) manager.synchronizeNow(true, true);
            } catch (...) {
                ::_exit(3);
            }
        }
        ::usleep(static_cast<useconds_t>(delayMicros(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status)) ++killed;
        ASSERT_FALSE(WIFEXITED(status)) << "the child failed (status " << WEXITSTATUS(status) << ")";
    }
    EXPECT_GE(killed, 100);
    SyncDevice survivor(backend.device("crashuser", account));
    SyncDevice other(backend.device("crashuser", account));
    // The survivor works in the killed device's folder through a fresh manager.
    CloudKitSyncManager::Options options(a.locations());
    options.ledgerStore = std::make_shared<UserDictLedgerStore>(a.locations().ledgerURL());
    options.database = survivor.database;
    options.cloudSyncAllowed = [] { return true; };
    CloudKitSyncManager restarted(std::move(options));
    restarted.synchronizeNow(true, false);
    other.cycle();
    std::map<std::string, uint64_t> local, remote;
    auto cache = restarted.compiled();
    ASSERT_TRUE(cache);
    for (const auto& [key, record] : cache->regularWords) local[key] = record.count;
    for (const auto& [key, record] : other.compiledWords()) remote[key] = record.count;
    EXPECT_EQ(local, expected);
    EXPECT_EQ(remote, expected);
}

}  // namespace
}  // namespace pinloom
