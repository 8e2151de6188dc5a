// Time of one tap's full bar refresh by composition length (2-24 keys) over the realistic dictionaries
// of the build tree, and the per-key time of typing the evaluation phrases key by key.
// Run: build/bin/pinloom-session-bench [--dictionaries DIR]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PinloomCore/bench/SessionBenchSupport.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/session/InputSession.h"

using namespace pinloom;
using namespace pinloom::bench;

namespace {

// The tap that makes a composition `length` keys long, over every phrase with that many keys (the
// shorter ones are extended by the next phrase).
void tapAtLength(benchmark::State& state) {
    const size_t length = size_t(state.range(0));
    const auto& keys = corpus().keys;
    std::vector<std::string> compositions;
    for (size_t i = 0; i < keys.size() && compositions.size() < 300; ++i) {
        std::string sequence = keys[i];
        for (size_t j = i + 1; sequence.size() < length && j < keys.size(); ++j) sequence += keys[j];
        if (sequence.size() >= length) compositions.push_back(sequence.substr(0, length));
    }
    auto session = makeSession();
    size_t next = 0;
    for (auto _ : state) {
        const std::string& keysNow = compositions[next++ % compositions.size()];
        session->reset();
        for (size_t k = 0; k + 1 < keysNow.size(); ++k) session->handleTap(session->hardwareTap(keysNow[k]));
        const KeyTapEvent last = session->hardwareTap(keysNow.back());
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session->handleTap(last));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

// Typing each evaluation phrase key by key, every key a full refresh: mean and p99 per key.
void devSetPerKey(benchmark::State& state) {
    const auto& keys = corpus().keys;
    auto session = makeSession();
    std::vector<double> perKey;
    for (auto _ : state) {
        perKey.clear();
        double total = 0;
        for (const auto& sequence : keys) {
            session->reset();
            for (char c : sequence) {
                const KeyTapEvent tap = session->hardwareTap(c);
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(session->handleTap(tap));
                const double us =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                perKey.push_back(us);
                total += us;
            }
        }
        state.SetIterationTime(total / 1e6);
    }
    if (perKey.empty()) return;
    double mean = 0;
    for (double t : perKey) mean += t;
    mean /= double(perKey.size());
    std::sort(perKey.begin(), perKey.end());
    state.counters["keys"] = double(perKey.size());
    state.counters["us_per_key_mean"] = mean;
    state.counters["us_per_key_p99"] = perKey[size_t(std::ceil(0.99 * double(perKey.size()))) - 1];
}

}  // namespace

BENCHMARK(tapAtLength)->DenseRange(2, 24, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(devSetPerKey)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runSessionBenchmarks(argc, argv, "pinloom-session-bench"); }
