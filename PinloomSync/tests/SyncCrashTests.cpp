// A process killed at any moment of a sync cycle: every queued change is counted exactly once after
// the next cycle, whatever the killed one had done.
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

}  // namespace
}  // namespace pinloom
