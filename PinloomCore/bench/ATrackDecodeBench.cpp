// Time of one A-track decode by composition length, over a synthetic dictionary about the size of
// a real one (single characters for every syllable, many two- and three-syllable words, character
// pairs). Run: build/bin/pinloom-atrack-bench
#include <benchmark/benchmark.h>

#include <random>

#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/BigramReader.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/sentence/ATrackDecoder.h"
#include "PinloomCore/sentence/ATrackReaders.h"
#include "PinloomCore/sentence/SentenceBeam.h"
#include "platform/Unicode.h"

using namespace pinloom;

namespace {

// The decoder starts over empty dictionaries only so that the struct can be constructed; corpus()
// replaces it before anyone reads it.
struct Corpus {
    ATrackDecoder decoder{ATrackDictionaries{}, SpatialScoringParameters::defaultParameters()};
    std::vector<std::vector<uint16_t>> phrases;  // word paths to build compositions from
};

// Built once, on the first call, and shared by all the benchmarks. Each of them calls it before
// its timing loop, so the build is not part of the figures.
const Corpus& corpus() {
    static const Corpus built = [] {
        // The fixed seed repeats the same dictionary from run to run. All the draws share this
        // generator, so adding or reordering one changes every word after it and makes older
        // timings incomparable.
        std::mt19937 random(20261231);
        const int syllables = PinloomSchema::syllableCount();
        std::uniform_int_distribution<int> syllable(0, syllables - 1);
        std::uniform_int_distribution<int> han(0x4E00, 0x9FA5);
        std::uniform_int_distribution<int> freq(0, 255);
        std::vector<DATInputWord> words;
        std::vector<std::vector<uint16_t>> phrases;
        auto text = [&](size_t n) {
            std::string out;
            for (size_t i = 0; i < n; ++i) out += unicode::fromScalar(char32_t(han(random)));
            return out;
        };
        // Twelve single characters for each syllable mean that any phrase, even one cut short, can
        // still be covered word by word.
        for (int s = 0; s < syllables; ++s) {
            for (int k = 0; k < 12; ++k)
                words.push_back({{uint16_t(s)}, text(1), uint8_t(freq(random)), 0, std::nullopt});
        }
        // The repeated 2 is a weight: the five passes give 36,000 two-syllable words and 12,000
        // each of three and four.
        for (size_t length : {2, 2, 2, 3, 4}) {
            for (int k = 0; k < 12000; ++k) {
                std::vector<uint16_t> path;
                for (size_t i = 0; i < length; ++i) path.push_back(uint16_t(syllable(random)));
                words.push_back({path, text(length), uint8_t(freq(random)), 0, std::nullopt});
                // The first 200 paths of each pass are kept, 1,000 in all, so compositions follow
                // words the trie really holds.
                if (k < 200) phrases.push_back(path);
            }
        }
        std::vector<BigramInputEntry> pairs;
        for (int k = 0; k < 200000; ++k)
            pairs.push_back({uint32_t(han(random)), uint32_t(han(random)), uint8_t(freq(random))});
        auto trie = DATReader::fromBytes(DATBuilder::build(words, uint16_t(syllables)).data, false);
        auto bigram = std::make_shared<BigramReader>(BigramBuilder::build(pairs, -12.0).data, false);
        Corpus c;
        // Only the word trie and the bigram table are supplied; the other three dictionaries stay
        // null and add nothing to the times.
        c.decoder = ATrackDecoder({makeATrackWordTrie(trie), nullptr, makeATrackBigramTable(bigram), nullptr, nullptr},
                                  SpatialScoringParameters::defaultParameters());
        c.phrases = std::move(phrases);
        return c;
    }();
    return built;
}

// Exact lattices of `count` syllables made of dictionary words, so the beam has real paths.
std::vector<SyllableLattice> composition(size_t count, uint32_t seed) {
    const auto& phrases = corpus().phrases;
    // With one seed a shorter composition is a prefix of a longer one, so timings at different
    // counts describe the same growing input.
    std::mt19937 random(seed);
    std::vector<SyllableLattice> lattices;
    while (lattices.size() < count) {
        for (uint16_t id : phrases[random() % phrases.size()]) {
            // The last phrase may be cut in the middle: for a count of 3, two two-syllable phrases
            // give the first whole and one syllable of the second.
            if (lattices.size() == count) break;
            const auto* info = PinloomSchema::info(id);
            // One candidate per position leaves no alternative keys to weigh, so the work measured
            // comes from the ways to split the syllables into words.
            lattices.push_back({ScoredSyllableCandidate{id, info->firstKey, info->secondKey, 0.0, true}});
        }
    }
    return lattices;
}

void decode(benchmark::State& state) {
    const auto& decoder = corpus().decoder;
    const auto lattices = composition(size_t(state.range(0)), 7);
    const OverlayWords overlay;
    for (auto _ : state) {
        // DoNotOptimize keeps the unused result alive, so the compiler cannot drop the call being
        // timed.
        benchmark::DoNotOptimize(decoder.decode(lattices, {}, overlay, std::nullopt, nullptr, 12));
    }
}

// Uses the same seed and lengths as decode, so the two can be compared row by row.
void decodeFrame(benchmark::State& state) {
    const auto& decoder = corpus().decoder;
    const auto lattices = composition(size_t(state.range(0)), 7);
    const OverlayWords overlay;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decodeFrame(lattices, {}, true, overlay, std::nullopt, nullptr, 12));
    }
}

// One more keystroke pair on a warm incremental beam: only the last row is new.
void sentenceBeamNextSyllable(benchmark::State& state) {
    const auto& decoder = corpus().decoder;
    const size_t count = size_t(state.range(0));
    const auto lattices = composition(count, 7);
    const OverlayWords overlay;
    for (auto _ : state) {
        // Every iteration needs a fresh beam, because one that has already taken all the syllables
        // would have no new row to compute. Building it up to count - 1 is kept off the clock; its
        // destruction at the end of the iteration is not.
        state.PauseTiming();
        ATrackDecoder::SentenceBeam beam;
        beam.expand(decoder, std::span(lattices).first(count - 1), int64_t(count - 1), {}, "", overlay, nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(beam.expand(decoder, lattices, int64_t(count), {}, "", overlay, nullptr));
    }
}

}  // namespace

BENCHMARK(decode)->DenseRange(1, 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeFrame)->DenseRange(1, 10)->Unit(benchmark::kMicrosecond);
// Starts at 2 so that the untimed expansion has at least one syllable to warm the beam with.
BENCHMARK(sentenceBeamNextSyllable)->DenseRange(2, 10, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
