// Segment candidates of long compositions over the realistic dictionaries of the build tree: how many
// phrase decodes one bar refresh runs, and how long it takes. With a held segment every prefix of the
// rest may need a phrase decode: the refresh right after holding meets them all for the first time,
// while the next typed key reuses them and decodes at most the prefixes it made new.
// Run: build/bin/pinloom-segment-bench [--dictionaries DIR]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PinloomCore/bench/SessionBenchSupport.h"
#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/session/bar/SegmentSource.h"

using namespace pinloom;
using namespace pinloom::bench;

namespace {

// Compositions of exactly `length` keys made of whole syllables, phrases joined where one is short.
std::vector<std::string> compositions(size_t length) {
    const auto& keys = corpus().keys;
    std::vector<std::string> out;
    for (size_t i = 0; i < keys.size() && out.size() < 60; ++i) {
        std::string sequence = keys[i];
        for (size_t j = i + 1; sequence.size() < length && j < keys.size(); ++j) sequence += keys[j];
        if (sequence.size() < length) continue;
        sequence.resize(length);
        bool syllables = true;
        for (size_t k = 0; k + 1 < sequence.size(); k += 2) {
            syllables = syllables && PinloomSchema::isValidPair(uint8_t(sequence[k]), uint8_t(sequence[k + 1]));
        }
        if (syllables) out.push_back(sequence);
    }
    return out;
}

std::vector<SyllableLattice> exactLattices(const InputSession& session, const std::string& keys) {
    std::vector<SyllableLattice> lattices;
    for (size_t k = 0; k + 1 < keys.size(); k += 2) {
        lattices.push_back(Composition::makeSyllable(session.hardwareTap(keys[k]), session.hardwareTap(keys[k + 1]),
                                                     session.spatialCorrector())
                               .spatialCandidates);
    }
    return lattices;
}

// One refresh's segment candidates for a composition no refresh has seen: every prefix that needs a
// phrase is decoded.
void firstRefresh(benchmark::State& state) {
    const auto list = compositions(size_t(state.range(0)));
    if (list.empty()) return state.SkipWithError("no compositions of that length");
    int64_t decodes = 0, most = 0, calls = 0;
    size_t next = 0;
    for (auto _ : state) {
        const std::string& keys = list[next++ % list.size()];
        auto session = makeSession();
        const auto lattices = exactLattices(*session, keys);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bar::segmentCandidates(SessionBarServices(*session).context(), keys, keys, lattices,
                                                        false, false, false, false));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        decodes += session->segmentPhraseDecodeCount();
        most = std::max(most, session->segmentPhraseDecodeCount());
        ++calls;
    }
    state.counters["decodes_per_refresh"] = double(decodes) / double(calls);
    state.counters["decodes_max"] = double(most);
}

// The last key of a composition typed key by key: the whole bar refresh, and the phrase decodes it ran.
void typedLastKey(benchmark::State& state) {
    const auto list = compositions(size_t(state.range(0)));
    if (list.empty()) return state.SkipWithError("no compositions of that length");
    int64_t decodes = 0, most = 0, calls = 0;
    size_t next = 0;
    auto session = makeSession();
    for (auto _ : state) {
        const std::string& keys = list[next++ % list.size()];
        session->reset();
        for (size_t k = 0; k + 1 < keys.size(); ++k) session->handleTap(session->hardwareTap(keys[k]));
        const KeyTapEvent last = session->hardwareTap(keys.back());
        const int64_t before = session->segmentPhraseDecodeCount();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session->handleTap(last));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const int64_t ran = session->segmentPhraseDecodeCount() - before;
        decodes += ran;
        most = std::max(most, ran);
        ++calls;
    }
    state.counters["decodes_per_refresh"] = double(decodes) / double(calls);
    state.counters["decodes_max"] = double(most);
}

// Holds the shortest leading sentence word (two syllables or more) of a typed composition as a segment;
// false when the bar has none.
bool holdFirstWord(InputSession& session) {
    const CandidateItem* best = nullptr;
    for (const auto& item : session.currentSnapshot().allCandidates) {
        if (!item.track.is<CandidateTrack::ATrack>() || item.segmentInput || item.consumedSyllableCount < 2 ||
            size_t(item.consumedSyllableCount) >= session.syllables().size()) {
            continue;
        }
        if (best == nullptr || item.consumedSyllableCount < best->consumedSyllableCount) best = &item;
    }
    if (best == nullptr) return false;
    const CandidateItem chosen = *best;
    session.selectCandidate(chosen);
    return !session.selectedSegments().empty();
}

// The refresh that holds the first word of a composition of `length` keys in a session that has not
// seen the composition, and then (with `nextKey`) the refresh of one more key.
void heldSegment(benchmark::State& state, bool nextKey) {
    const size_t length = size_t(state.range(0));
    std::vector<std::string> list;
    // Whole syllables are typed before the hold; the key after them is the next key.
    for (auto keys : compositions(length + 4)) {
        keys.resize(length + 3);
        auto probe = makeSession();
        for (size_t k = 0; k + 1 < keys.size(); ++k) probe->handleTap(probe->hardwareTap(keys[k]));
        if (holdFirstWord(*probe)) list.push_back(keys);
        if (list.size() >= 12) break;
    }
    if (list.empty()) return state.SkipWithError("no compositions of that length with a leading word");
    int64_t decodes = 0, most = 0, calls = 0;
    size_t next = 0;
    for (auto _ : state) {
        const std::string& keys = list[next++ % list.size()];
        auto session = makeSession();
        for (size_t k = 0; k + 1 < keys.size(); ++k) session->handleTap(session->hardwareTap(keys[k]));
        if (nextKey) holdFirstWord(*session);
        const int64_t before = session->segmentPhraseDecodeCount();
        const auto start = std::chrono::steady_clock::now();
        if (nextKey) session->handleTap(session->hardwareTap(keys.back()));
        else holdFirstWord(*session);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const int64_t ran = session->segmentPhraseDecodeCount() - before;
        decodes += ran;
        most = std::max(most, ran);
        ++calls;
    }
    state.counters["decodes_per_refresh"] = double(decodes) / double(calls);
    state.counters["decodes_max"] = double(most);
}

void holdingRefresh(benchmark::State& state) { heldSegment(state, false); }
void keyAfterHolding(benchmark::State& state) { heldSegment(state, true); }

}  // namespace

BENCHMARK(firstRefresh)->Arg(12)->Arg(20)->Arg(28)->Arg(36)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(typedLastKey)->Arg(12)->Arg(20)->Arg(28)->Arg(36)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(holdingRefresh)
    ->Arg(12)
    ->Arg(20)
    ->Arg(28)
    ->Arg(36)
    ->Iterations(24)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(keyAfterHolding)
    ->Arg(12)
    ->Arg(20)
    ->Arg(28)
    ->Arg(36)
    ->Iterations(24)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    return runSessionBenchmarks(argc, argv, "pinloom-segment-bench", TextResources::fromDictionaries);
}
