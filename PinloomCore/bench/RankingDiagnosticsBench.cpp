// Cost of counting one re-ranking event on the caller's thread (the input path), alone and with
// several threads counting at once. The delayed write never comes due: the clock does not move.
// Run: build/bin/pinloom-ranking-diagnostics-bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "PinloomCore/diagnostics/RankingDiagnostics.h"

using namespace pinloom;

namespace {

RankingDiagnostics& diagnostics() {
    static RankingDiagnostics* instance = new RankingDiagnostics(
        InputDiagnostics((std::filesystem::temp_directory_path() / "pinloom-bench-diagnostics").string(), "bench"),
        std::make_shared<platform::ManualClock>());
    return *instance;
}

void countSkip(benchmark::State& state) {
    auto& ranking = diagnostics();
    for (auto _ : state) ranking.skip(RankingSkip::timeout);
}
BENCHMARK(countSkip)->ThreadRange(1, 4);

void countFinish(benchmark::State& state) {
    auto& ranking = diagnostics();
    for (auto _ : state) ranking.finish(RankingDiagnostics::Completed{true}, true);
}
BENCHMARK(countFinish)->ThreadRange(1, 4);

}  // namespace

BENCHMARK_MAIN();
