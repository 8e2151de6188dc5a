// One sync cycle that drains 1,000 new words from the change queue, rebuilds the personal
// dictionary files and uploads the words (six flights) to a private local PostgreSQL server.
#include "PinloomSync/manager/CloudKitSyncManager.h"
#include "PinloomSync/tests/CloudPostgresServer.h"

#include <benchmark/benchmark.h>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

// Only the synchronizeNow call under test is meant to be on the clock, so the server role,
// account, folder and queued events are prepared before timing resumes. With cloud false the same
// setup runs, which keeps the two benchmarks comparable.
void cycleWith1000NewWords(benchmark::State& state, bool cloud) {
    processRuntimeDirectory();
    auto& server = PostgresTestServer::shared();
    // SkipWithError marks the run as failed and the early return leaves before the loop, so a
    // machine without a working server reports the reason instead of a time.
    if (!server.running()) {
        state.SkipWithError(server.failure().c_str());
        return;
    }
    server.makeRole("bench");
    // Static, so the count carries on across iterations and both benchmarks. With the process id
    // it gives each cycle an account name of its own: the third cycle of process 4711 uses
    // "cycle-4711-3" and finds no words left by the second.
    static int runs = 0;
    int64_t pushed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<TempDir>();
        SharedStorageLocations locations(folder->str());
        PostgresCloudOptions cloudOptions;
        cloudOptions.watchSettings = false;
        CloudAccountSettings settings{server.connectionString("bench"),
                                      "cycle-" + std::to_string(::getpid()) + "-" + std::to_string(++runs)};
        cloudOptions.settings = [settings] { return settings; };
        sync::CloudKitSyncManager::Options options(locations);
        options.ledgerStore = std::make_shared<UserDictLedgerStore>(locations.ledgerURL());
        options.database = std::make_shared<CloudKitDatabase>(
            "iCloud.mereloft.pinloom", std::make_shared<PostgresCloudService>(std::move(cloudOptions)));
        options.cloudSyncAllowed = [] { return true; };
        options.notificationName = std::string(PinloomSharedIdentifiers::userDictUpdatedNotification);
        sync::CloudKitSyncManager manager(std::move(options));
        manager.synchronizeNow(true, false);  // the account's zone exists before the timed cycle
        DeltaLog log(locations.deltaLogURL());
        // The numbers run from 10000 to 10999, so the 1,000 keys are distinct and equally long,
        // and the event times lie one second apart.
        for (int i = 0; i < 1000; ++i)
            log.append(UserDictDeltaEvent(UserDictDeltaEvent::Kind::commit, "@en:bench" + std::to_string(10000 + i),
                                          "bench" + std::to_string(10000 + i), 1, 1'700'000'000.0 + i));
        state.ResumeTiming();
        pushed = manager.synchronizeNow(cloud, false).pushedWordCount;
        state.PauseTiming();
        // The folder is held by pointer so that it can be deleted here, while the clock is
        // stopped.
        folder.reset();
        state.ResumeTiming();
    }
    // Holds the count of the last iteration, not a sum or an average.
    state.counters["pushed"] = static_cast<double>(pushed);
}
void BM_CycleWith1000NewWords(benchmark::State& state) { cycleWith1000NewWords(state, true); }
// The same cycle without the cloud pass: what draining and rebuilding alone cost.
void BM_LocalCycleWith1000NewWords(benchmark::State& state) { cycleWith1000NewWords(state, false); }
BENCHMARK(BM_CycleWith1000NewWords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LocalCycleWith1000NewWords)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
