// A process killed at any moment of a sync cycle: every queued change is counted exactly once after
// the next cycle, whatever the killed one had done.
#include "PinloomSync/tests/CloudTestSupport.h"
#include "PinloomSync/tests/SyncTestSupport.h"

#include <csignal>
#include <functional>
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

// Runs `rounds` rounds: each queues `perRound` commits of `variety` words named after `stem` (counted
// into `expected`), forks a child that runs `cycles` for ever, and kills it after a random delay of up
// to `maxDelayMicros`. Returns how many children the kill ended (rather than an exit of their own).
struct KillRounds {
    int rounds;
    int perRound;
    int variety;
    std::string stem;
    int maxDelayMicros;
    uint32_t seed;
};

int killCyclesAtRandom(const KillRounds& plan, const SharedStorageLocations& locations,
                       std::map<std::string, uint64_t>& expected, const std::function<void()>& cycles) {
    std::mt19937 rng(plan.seed);
    std::uniform_int_distribution<int> delayMicros(0, plan.maxDelayMicros);
    int killed = 0;
    for (int round = 0; round < plan.rounds; ++round) {
        for (int i = 0; i < plan.perRound; ++i) {
            const std::string word = plan.stem + std::to_string(100 + (round * plan.perRound + i) % plan.variety);
            const std::string reading = "@en:" + word;
            queueCommit(locations, reading, word, 1, 1'700'000'000 + round);
            ++expected[reading + ":" + word];
        }
        pid_t child = ::fork();
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            return killed;
        }
        if (child == 0) {
            // The child never returns into the test program: its own exit handlers belong to the parent.
            try {
                cycles();
            } catch (...) {}
            ::_exit(3);
        }
        ::usleep(static_cast<useconds_t>(delayMicros(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        if (::waitpid(child, &status, 0) != child) {
            ADD_FAILURE() << "lost the child " << child;
            return killed;
        }
        if (WIFSIGNALED(status)) ++killed;
        if (WIFEXITED(status)) {
            ADD_FAILURE() << "the child failed a cycle (status " << WEXITSTATUS(status) << ")";
            return killed;
        }
    }
    return killed;
}

TEST(SyncCrash, aCycleKilledAtAnyPointLosesAndDoublesNoQueuedChange) {
    testing::processRuntimeDirectory();
    testing::TempDir dir;
    SharedStorageLocations locations(dir.str());
    std::map<std::string, uint64_t> expected;
    const int killed = killCyclesAtRandom({110, 4, 9, "crash", 12000, 20261231}, locations, expected, [&] {
        for (;;) localManager(dir.str())->synchronizeNow(false, true);
    });
    ASSERT_FALSE(::testing::Test::HasFailure());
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
    // The children and the survivor work in the killed device's folder, each over a connection of its own.
    auto inKilledDevicesFolder = [&](SyncDevice& connection) {
        CloudKitSyncManager::Options options(a.locations());
        options.ledgerStore = std::make_shared<UserDictLedgerStore>(a.locations().ledgerURL());
        options.database = connection.database;
        options.cloudSyncAllowed = [] { return true; };
        return std::make_unique<CloudKitSyncManager>(std::move(options));
    };
    std::map<std::string, uint64_t> expected;
    const int killed = killCyclesAtRandom({100, 3, 7, "cloudcrash", 40000, 1231}, a.locations(), expected, [&] {
        SyncDevice again(backend.device("crashuser", account));
        auto manager = inKilledDevicesFolder(again);
        for (;;) manager->synchronizeNow(true, true);
    });
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_GE(killed, 100);
    SyncDevice survivor(backend.device("crashuser", account));
    SyncDevice other(backend.device("crashuser", account));
    auto restarted = inKilledDevicesFolder(survivor);
    restarted->synchronizeNow(true, false);
    other.cycle();
    std::map<std::string, uint64_t> local, remote;
    auto cache = restarted->compiled();
    ASSERT_TRUE(cache);
    for (const auto& [key, record] : cache->regularWords) local[key] = record.count;
    for (const auto& [key, record] : other.compiledWords()) remote[key] = record.count;
    EXPECT_EQ(local, expected);
    EXPECT_EQ(remote, expected);
}

}  // namespace
}  // namespace pinloom
