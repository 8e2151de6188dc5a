// Time of the sentence look-ahead (deciding the look-up and running it over the whole input) by
// syllable count, with a fresh sentence beam and with the beam kept from the previous syllable, and of
// the length look-up by prefix length, over the realistic dictionaries of the build tree and
// compositions made from the evaluation phrases.
// Run: build/bin/pinloom-lookahead-bench [--dictionaries DIR]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PinloomCore/bench/SessionBenchSupport.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/session/InputSession.h"

using namespace pinloom;
using namespace pinloom::bench;

namespace {

// Up to 100 key sequences of exactly `syllables` whole syllables, phrases joined where one is short.
std::vector<std::string> compositions(size_t syllables) {
    const auto& keys = corpus().keys;
    std::vector<std::string> out;
    for (size_t i = 0; i < keys.size() && out.size() < 100; ++i) {
        std::string sequence = keys[i];
        for (size_t j = i + 1; sequence.size() < 2 * syllables && j < keys.size(); ++j) sequence += keys[j];
        if (sequence.size() < 2 * syllables) continue;
        sequence.resize(2 * syllables);
        if (UserDictCompiler::parsePinloomSyllableSequence(sequence)) out.push_back(sequence);
    }
    return out;
}

void type(InputSession& session, std::string_view keys) {
    for (char c : keys) session.handleTap(session.hardwareTap(c));
}

template <class Body>
double seconds(Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh session per composition: the beam is built from nothing.
void sentenceLookupCold(benchmark::State& state) {
    const auto inputs = compositions(size_t(state.range(0)));
    if (inputs.empty()) return state.SkipWithError("no compositions of that length");
    size_t next = 0, offered = 0;
    for (auto _ : state) {
        auto session = makeSession();
        type(*session, inputs[next++ % inputs.size()]);
        const int64_t end = int64_t(session->syllables().size());
        state.SetIterationTime(seconds([&] {
            if (auto lookup = session->sentenceLookup(false)) {
                benchmark::DoNotOptimize((*lookup)(end, {}, {}));
                ++offered;
            }
        }));
    }
    state.counters["offered"] = benchmark::Counter(double(offered), benchmark::Counter::kAvgIterations);
}

// The look-up after the previous syllable's look-up: the beam keeps its earlier rows.
void sentenceLookupIncremental(benchmark::State& state) {
    const auto inputs = compositions(size_t(state.range(0)));
    if (inputs.empty()) return state.SkipWithError("no compositions of that length");
    size_t next = 0;
    for (auto _ : state) {
        const std::string& keys = inputs[next++ % inputs.size()];
        auto session = makeSession();
        type(*session, keys.substr(0, keys.size() - 2));
        if (auto lookup = session->sentenceLookup(false)) (*lookup)(int64_t(session->syllables().size()), {}, {});
        type(*session, keys.substr(keys.size() - 2));
        const int64_t end = int64_t(session->syllables().size());
        state.SetIterationTime(seconds([&] {
            if (auto lookup = session->sentenceLookup(false)) benchmark::DoNotOptimize((*lookup)(end, {}, {}));
        }));
    }
}

// The page for the first n syllables of an eight-syllable input.
void lengthLookup(benchmark::State& state) {
    const auto inputs = compositions(8);
    if (inputs.empty()) return state.SkipWithError("no compositions");
    size_t next = 0;
    for (auto _ : state) {
        auto session = makeSession();
        type(*session, inputs[next++ % inputs.size()]);
        state.SetIterationTime(seconds([&] {
            if (auto lookup = session->lengthLookup(state.range(0))) benchmark::DoNotOptimize((*lookup)());
        }));
    }
}

}  // namespace

BENCHMARK(sentenceLookupCold)->DenseRange(4, 16, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(sentenceLookupIncremental)->DenseRange(4, 16, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(lengthLookup)->DenseRange(1, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runSessionBenchmarks(argc, argv, "pinloom-lookahead-bench"); }
