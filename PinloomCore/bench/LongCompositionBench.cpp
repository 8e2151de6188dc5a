// What a very long input costs one session over the realistic dictionaries of the build tree: 10,000
// keys typed into one composition without a commit (the evaluation phrases run together, one key held
// down, and seeded random letters), and one paste of 16,000 letters into the composing text. Keys
// past the composition's limit are refused, and they are timed like the others. Each case reports the
// slowest key and the process's peak resident memory while it ran (targets: under 16 ms and 64 MB);
// a last case runs the look-aheads over the longest composition.
// Run: build/bin/pinloom-long-composition-bench [--dictionaries DIR]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "PinloomCore/bench/SessionBenchSupport.h"
#include "PinloomCore/session/InputSession.h"

using namespace pinloom;
using namespace pinloom::bench;

namespace {

constexpr size_t typedKeys = 10'000;
constexpr size_t pastedLetters = 16'000;

// The kernel's peak resident set of this process starts again from the present one, so each case
// reports its own peak (false where the kernel does not allow it).
bool restartPeakMemory() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return bool(refs);
}

// A figure of /proc/self/status in MiB: "VmHWM" the peak resident set since the last restart,
// "RssAnon" the present resident memory that no file backs (the mapped dictionaries are the rest).
double statusMiB(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

enum class Keys { phrases, oneKeyHeld, randomLetters };

std::string keySequence(Keys kind) {
    std::string keys;
    switch (kind) {
        case Keys::phrases:
            while (keys.size() < typedKeys) {
                for (const auto& phrase : corpus().keys)
                    for (char c : phrase)
                        if (c >= 'a' && c <= 'z') keys += c;
            }
            break;
        case Keys::oneKeyHeld: keys.assign(typedKeys, 'u'); break;
        case Keys::randomLetters: {
            std::mt19937 random(20261231);
            std::uniform_int_distribution<int> letter(0, 25);
            while (keys.size() < typedKeys) keys += char('a' + letter(random));
            break;
        }
    }
    keys.resize(typedKeys);
    return keys;
}

void report(benchmark::State& state, double slowestSeconds, double totalSeconds, size_t keys, size_t composed,
            bool peakRestarted) {
    state.counters["slowest_key_ms"] = slowestSeconds * 1e3;
    state.counters["mean_key_us"] = keys ? totalSeconds * 1e6 / double(keys) : 0;
    state.counters["peak_memory_MiB"] = statusMiB("VmHWM");
    state.counters["anonymous_memory_MiB"] = statusMiB("RssAnon");
    state.counters["peak_since_case_start"] = peakRestarted ? 1 : 0;  // 0: since the process started
    state.counters["composed_keys"] = double(composed);
}

size_t composedKeys(const InputSession& session) { return session.currentSnapshot().rawInputText.size(); }

// 10,000 keys into one composition, every key a full refresh.
void tenThousandKeys(benchmark::State& state, Keys kind) {
    const std::string keys = keySequence(kind);
    auto session = makeSession();
    for (auto _ : state) {
        session->reset();
        const bool restarted = restartPeakMemory();
        double slowest = 0;
        double total = 0;
        for (char c : keys) {
            const KeyTapEvent tap = session->hardwareTap(c);
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(session->handleTap(tap));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            slowest = std::max(slowest, seconds);
            total += seconds;
        }
        state.SetIterationTime(total);
        report(state, slowest, total, keys.size(), composedKeys(*session), restarted);
    }
}

// One edit that sets 16,000 letters as the composing text.
void pasteSixteenThousandLetters(benchmark::State& state) {
    std::string letters;
    for (const auto& phrase : corpus().keys)
        for (char c : phrase)
            if (c >= 'a' && c <= 'z' && letters.size() < pastedLetters) letters += c;
    while (letters.size() < pastedLetters) letters += letters.substr(0, pastedLetters - letters.size());
    auto session = makeSession();
    for (auto _ : state) {
        session->reset();
        session->handleTap(session->hardwareTap('w'));
        const bool restarted = restartPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session->editComposingUnits(0, 1, letters));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        report(state, seconds, seconds, 1, composedKeys(*session), restarted);
    }
}

// At the longest composition of the phrases: the sentence look-ahead over the whole input, then the
// length look-ahead for every syllable count, each timed as one step.
void lookaheadAtTheLongestComposition(benchmark::State& state) {
    const std::string keys = keySequence(Keys::phrases).substr(0, InputSession::maximumCompositionKeys);
    auto session = makeSession();
    for (auto _ : state) {
        session->reset();
        for (char c : keys) session->handleTap(session->hardwareTap(c));
        const bool restarted = restartPeakMemory();
        double slowest = 0;
        double total = 0;
        size_t steps = 0;
        auto timed = [&](auto&& step) {
            const auto start = std::chrono::steady_clock::now();
            step();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            slowest = std::max(slowest, seconds);
            total += seconds;
            ++steps;
        };
        const auto syllables = int64_t(session->syllables().size());
        timed([&] {
            if (auto lookup = session->sentenceLookup(false)) benchmark::DoNotOptimize((*lookup)(syllables, {}, {}));
        });
        for (int64_t n = 1; n <= syllables; ++n) {
            timed([&] {
                if (auto lookup = session->lengthLookup(n)) benchmark::DoNotOptimize((*lookup)());
            });
        }
        state.SetIterationTime(total);
        report(state, slowest, total, steps, composedKeys(*session), restarted);
    }
}

}  // namespace

BENCHMARK_CAPTURE(tenThousandKeys, phrases, Keys::phrases)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tenThousandKeys, oneKeyHeld, Keys::oneKeyHeld)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tenThousandKeys, randomLetters, Keys::randomLetters)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(pasteSixteenThousandLetters)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(lookaheadAtTheLongestComposition)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runSessionBenchmarks(argc, argv, "pinloom-long-composition-bench"); }
