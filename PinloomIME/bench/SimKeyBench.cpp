// Time of one key in the terminal simulator over the engine program of the build tree, from the key's
// event to the drawn screen (the document with the marked text, the candidates and the mode). The host
// is pinloom-sim's: the simulated field in front of the input-method server and a controller on a
// worker session of the engine package, with the deadlines the input method types with; a key is
// pressed in one item of the main loop and the screen drawn in the next. The evaluation phrases of the
// realistic dictionaries are typed key by key into an empty document, each cleared with Escape
// afterwards; the counters are the mean, p50, p99 and max per key in µs. With in_process:1 the
// controller holds an in-process session instead: the same keys without the engine's round trips.
//   pinloom-sim-bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "PinloomIME/bench/BenchControllerHost.h"
#include "PinloomIME/sim/Simulator.h"

using namespace pinloom;

namespace {

using bench::devSet;

// The keys of every evaluation phrase (lines `text<TAB>keys`), one token per key.
std::vector<std::vector<sim::KeyToken>> devSetKeys() {
    std::vector<std::vector<sim::KeyToken>> phrases;
    std::ifstream in(devSet);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::vector<std::string> problems;
        auto tokens = sim::parseKeyLine(std::string_view(line).substr(tab + 1), problems);
        if (!tokens.empty() && problems.empty()) phrases.push_back(std::move(tokens));
    }
    return phrases;
}

sim::KeyToken escape() {
    std::vector<std::string> problems;
    return sim::parseKeyLine("<Escape>", problems).front();
}

// pinloom-sim's host on the engine package; `simulator` is null when the engine opened no session.
struct SimHost : bench::BenchControllerHost {
    std::unique_ptr<sim::Simulator> simulator;

    // `inProcess`: the controller's session is an in-process one instead, for the engine's share.
    explicit SimHost(bool inProcess)
        : BenchControllerHost("pinloom-sim-bench-", "PinloomSimBench_Connection", inProcess) {
        if (server) simulator = std::make_unique<sim::Simulator>(*server, *services);
    }

    // Types one phrase as pinloom-sim does and appends each key's time from its event to its drawn
    // screen, in µs, to `perKey` (when given); then Escape clears the composition.
    void type(const std::vector<sim::KeyToken>& keys, std::vector<double>* perKey) {
        size_t next = 0;
        std::function<void()> pump = [&] {
            if (next == keys.size()) {
                simulator->press(escape(), loop->now());
                // The field's call log and the services' log are for tests; a long run keeps neither.
                simulator->field().clearCalls();
                services->log.clear();
                loop->quit();
                return;
            }
            const sim::KeyToken& token = keys[next++];
            const auto start = std::chrono::steady_clock::now();
            simulator->press(token, loop->now());
            loop->post([&, start] {
                benchmark::DoNotOptimize(simulator->draw(token));
                const auto end = std::chrono::steady_clock::now();
                if (perKey) perKey->push_back(std::chrono::duration<double, std::micro>(end - start).count());
                pump();
            });
        };
        loop->post([&] { pump(); });
        loop->run();
    }
};

double percentile(const std::vector<double>& sorted, double p) {
    return sorted[size_t(std::ceil(p * double(sorted.size()))) - 1];
}

void BM_SimKeyToDrawnScreen(benchmark::State& state) {
    const bool inProcess = state.range(0) != 0;
    const auto phrases = devSetKeys();
    if (phrases.empty()) {
        state.SkipWithError("no evaluation phrases in build/resources/devset.tsv");
        return;
    }
    SimHost host(inProcess);
    if (!host.simulator) {
        state.SkipWithError("the engine program did not open a session");
        return;
    }
    // The first phrases wake the engine's pages and caches; they are not counted.
    for (size_t i = 0; i < std::min<size_t>(20, phrases.size()); ++i) host.type(phrases[i], nullptr);
    std::vector<double> perKey;
    for (auto _ : state) {
        perKey.clear();
        for (const auto& phrase : phrases) host.type(phrase, &perKey);
        double total = 0;
        for (double us : perKey) total += us;
        state.SetIterationTime(total / 1e6);
    }
    if (host.session && host.session->hasSwitched()) {
        state.SkipWithError("the engine stopped answering: the times are partly the in-process session's");
        return;
    }
    if (!host.simulator->field().text().empty()) {
        state.SkipWithError("the document is not empty after the phrases: a key did not reach the composition");
        return;
    }
    if (perKey.empty()) return;
    double mean = 0;
    for (double us : perKey) mean += us;
    mean /= double(perKey.size());
    std::sort(perKey.begin(), perKey.end());
    state.counters["keys"] = double(perKey.size());
    state.counters["us_per_key_mean"] = mean;
    state.counters["us_per_key_p50"] = percentile(perKey, 0.50);
    state.counters["us_per_key_p99"] = percentile(perKey, 0.99);
    state.counters["us_per_key_max"] = perKey.back();
}

}  // namespace

BENCHMARK(BM_SimKeyToDrawnScreen)
    ->ArgName("in_process")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
