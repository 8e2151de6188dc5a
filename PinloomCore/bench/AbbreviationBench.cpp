// Time of one abbreviation lookup for ordinary input and for its worst cases: long runs of one key,
// where every syllable may be read as an initial or, from five keys on, spelled with both keys. The
// synthetic dictionary holds, for the keys s, a and n, many long words whose syllables all begin with
// that key and half of which are the syllable the key pair itself spells (ss, aa, nn), so the same
// trie states are reachable through many mixes of one- and two-key steps; around them a general
// vocabulary of two- to four-syllable words. With the compiled resources in the build tree the real
// dictionary is measured as well. Run: build/bin/pinloom-abbreviation-bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "PinloomCore/dict/AuxIndexBuilder.h"
#include "PinloomCore/dict/BigramBuilder.h"
#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/sources/AbbreviatedWordLookup.h"
#include "platform/Unicode.h"

using namespace pinloom;

namespace {

std::shared_ptr<const DictionaryBundle> syntheticBundle() {
    static const auto built = [] {
        std::mt19937 random(20261231);
        const int syllables = PinloomSchema::syllableCount();
        std::uniform_int_distribution<int> han(0x4E00, 0x9FA5);
        std::uniform_int_distribution<int> freq(0, 255);
        auto text = [&](size_t n) {
            std::string out;
            for (size_t i = 0; i < n; ++i) out += unicode::fromScalar(char32_t(han(random)));
            return out;
        };
        std::vector<DATInputWord> words;
        for (int k = 0; k < 60000; ++k) {
            std::vector<uint16_t> path(2 + random() % 3);
            for (auto& id : path) id = uint16_t(random() % syllables);
            words.push_back({path, text(path.size()), uint8_t(freq(random)), 0, std::nullopt});
        }
        for (uint8_t key : {uint8_t('s'), uint8_t('a'), uint8_t('n')}) {
            const auto& sameInitial = AbbreviatedWordLookup::syllablesByInitial().at(key);
            const uint16_t pair = *PinloomSchema::syllableID(key, key);
            for (size_t length = 3; length <= 10; ++length) {
                for (int k = 0; k < 3000; ++k) {
                    std::vector<uint16_t> path(length);
                    for (auto& id : path) id = random() % 2 ? pair : sameInitial[random() % sameInitial.size()].id;
                    words.push_back({path, text(length), uint8_t(freq(random)), 0, std::nullopt});
                }
            }
        }
        auto trie = DATReader::fromBytes(DATBuilder::build(words, uint16_t(syllables)).data, false);
        auto aux = std::make_shared<AuxIndexReader>(AuxIndexBuilder::build({}, uint16_t(syllables)).data, false);
        auto bigram = std::make_shared<BigramReader>(BigramBuilder::build({}, -12.0).data, false);
        return DictionaryBundle::make(trie, aux, bigram, nullptr, nullptr, nullptr, nullptr);
    }();
    return built;
}

std::shared_ptr<const DictionaryBundle> compiledBundle() {
    static const auto opened = []() -> std::shared_ptr<const DictionaryBundle> {
        const std::string dir = std::string(PINLOOM_BINARY_DIR) + "/resources";
        if (!std::filesystem::exists(dir + "/" + DictionaryBundle::mainDATFilename)) return nullptr;
        return DictionaryBundle::open(dir, std::nullopt, std::nullopt, false);
    }();
    return opened;
}

void lookup(benchmark::State& state, const std::shared_ptr<const DictionaryBundle>& bundle, const std::string& keys) {
    if (!bundle) {
        state.SkipWithError("compiled resources not built");
        return;
    }
    const std::vector<uint8_t> k(keys.begin(), keys.end());
    const UserDictOverlay overlay;
    size_t found = 0;
    for (auto _ : state) {
        auto items = AbbreviatedWordLookup::candidates(k, *bundle, overlay);
        found = items.size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["candidates"] = double(found);
}

void registerAll() {
    const std::vector<std::string> inputs = {
        "rmb",
        "vhrm",
        "zgrm",
        "bjdx",
        std::string(6, 's'),
        std::string(8, 's'),
        std::string(10, 's'),
        std::string(12, 's'),
        std::string(12, 'a'),
        std::string(12, 'n'),
        std::string(16, 's'),
        std::string(24, 's'),
    };
    for (const auto& keys : inputs) {
        benchmark::RegisterBenchmark(("synthetic/" + keys).c_str(), [keys](benchmark::State& s) {
            lookup(s, syntheticBundle(), keys);
        })->Unit(benchmark::kMicrosecond);
    }
    for (const auto& keys : inputs) {
        benchmark::RegisterBenchmark(("compiled/" + keys).c_str(), [keys](benchmark::State& s) {
            lookup(s, compiledBundle(), keys);
        })->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
