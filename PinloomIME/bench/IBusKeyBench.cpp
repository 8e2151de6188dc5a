// Time of one key in the desktop host, from the IBus key event to the preedit update it sends to the
// application. The host is the IBus engine's without the bus: an engine host in front of the
// input-method server and a controller on a worker session of the engine package of the build tree.
// The evaluation phrases of the realistic dictionaries are typed key by key (press and release),
// each cleared with Escape afterwards; the counters are the mean, p50, p99 and max per key in µs.
//   pinloom-ibus-bench [--benchmark_repetitions=N]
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

#include <ibus.h>

#include "PinloomIME/bench/BenchControllerHost.h"
#include "PinloomIME/ibus/IBusEngineHost.h"

using namespace pinloom;
using Clock = std::chrono::steady_clock;

namespace {

using bench::plainDevSetKeys;

// The application's side: only the time of the last preedit update is kept.
struct TimedCalls final : ibus::IBusClientCalls {
    Clock::time_point lastPreedit;
    bool preeditShown = false;
    void updatePreedit(const std::string&, const std::vector<ibus::PreeditAttribute>&, uint32_t,
                       bool visible) override {
        lastPreedit = Clock::now();
        preeditShown = visible;
    }
    void commit(const std::string&) override {}
    void deleteSurrounding(int32_t, uint32_t) override {}
    void forwardKey(uint32_t, uint32_t, uint32_t) override {}
};

struct IBusHost : bench::BenchControllerHost {
    TimedCalls calls;
    std::unique_ptr<ibus::IBusEngineHost> host;
    bool escapeFailed = false;

    IBusHost() : BenchControllerHost("pinloom-ibus-bench-", "PinloomIBusBench_Connection", false) {
        if (!server) return;
        host = std::make_unique<ibus::IBusEngineHost>(*server, *loop, calls, 900);
        host->focusIn("bench");
    }
    ~IBusHost() { host.reset(); }

    void press(uint32_t keyval) {
        host->processKeyEvent(keyval, 0, 0);
        host->processKeyEvent(keyval, 0, IBUS_RELEASE_MASK);
    }

    // Types one phrase, one key per item of the main loop, appending each key's time from its event
    // to its preedit update in µs to `perKey` (when given); then Escape clears the composition.
    void type(const std::string& keys, std::vector<double>* perKey) {
        size_t next = 0;
        std::function<void()> pump = [&] {
            if (next == keys.size()) {
                press(IBUS_KEY_Escape);
                if (calls.preeditShown) escapeFailed = true;
                services->log.clear();
                loop->quit();
                return;
            }
            const uint32_t keyval = static_cast<unsigned char>(keys[next++]);
            const auto start = Clock::now();
            calls.lastPreedit = {};
            host->processKeyEvent(keyval, 0, 0);
            const auto end = calls.lastPreedit;
            host->processKeyEvent(keyval, 0, IBUS_RELEASE_MASK);
            if (perKey && end != Clock::time_point{})
                perKey->push_back(std::chrono::duration<double, std::micro>(end - start).count());
            loop->post([&] { pump(); });
        };
        loop->post([&] { pump(); });
        loop->run();
    }
};

double percentile(const std::vector<double>& sorted, double p) {
    return sorted[size_t(std::ceil(p * double(sorted.size()))) - 1];
}

void BM_IBusKeyToPreedit(benchmark::State& state) {
    const auto phrases = plainDevSetKeys();
    if (phrases.empty()) {
        state.SkipWithError("no evaluation phrases in build/resources/devset.tsv");
        return;
    }
    IBusHost host;
    if (!host.host) {
        state.SkipWithError("the engine program did not open a session");
        return;
    }
    for (size_t i = 0; i < std::min<size_t>(20, phrases.size()); ++i) host.type(phrases[i], nullptr);
    std::vector<double> perKey;
    size_t keys = 0;
    for (auto _ : state) {
        perKey.clear();
        keys = 0;
        for (const auto& phrase : phrases) {
            host.type(phrase, &perKey);
            keys += phrase.size();
        }
        double total = 0;
        for (double us : perKey) total += us;
        state.SetIterationTime(total / 1e6);
    }
    if (host.session && host.session->hasSwitched()) {
        state.SkipWithError("the engine stopped answering: the times are partly the in-process session's");
        return;
    }
    if (host.escapeFailed) {
        state.SkipWithError("Escape left a composition: the phrases were not typed from an empty composition");
        return;
    }
    if (perKey.size() * 2 < keys) {
        state.SkipWithError("most keys sent no preedit update: the keys did not reach the composition");
        return;
    }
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

BENCHMARK(BM_IBusKeyToPreedit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
