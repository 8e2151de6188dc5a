// Applying a thousand queued feedback events to the ledger, rebuilding the hotword caches from a
// personal dictionary of thirty thousand words, reading and changing a stored ledger, and reading a
// large live-speech message.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "PinloomVoice/learning/VoiceHotwordCatalog.h"
#include "PinloomVoice/learning/VoiceLearningLedger.h"
#include "PinloomVoice/learning/VoiceLearningStore.h"
#include "PinloomVoice/learning/VoiceVocabulary.h"
#include "PinloomVoice/live/GeminiLiveProtocol.h"
#include "platform/Unicode.h"

namespace {

using namespace pinloom;

// Draws scalars from 0x4E00 up to 0x9DFF, all inside the CJK Unified Ideographs block, so each
// takes three bytes in UTF-8. The plain modulo on mt19937 gives the same draws on every platform,
// which the standard distributions do not promise.
std::string hanWord(std::mt19937& random, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += unicode::fromScalar(0x4E00 + random() % 0x5000);
    return text;
}

void applyThousandFeedbackEvents(benchmark::State& state) {
    std::mt19937 random(1);
    std::vector<VoiceFeedback> events;
    std::vector<VoiceFix> fixes;
    for (int i = 0; i < 300; ++i) fixes.push_back({hanWord(random, 2 + i % 3), hanWord(random, 2 + i % 3)});
    for (int i = 0; i < 1000; ++i) {
        VoiceFeedback feedback{platform::Uuid::random(), 1e9 + i, {}, {}, {}};
        // Three draws go into a set, so a pair drawn twice counts once and an event holds one to
        // three fixes. With 3000 draws over 300 pairs, a pair recurs about ten times on average.
        for (int k = 0; k < 3; ++k) feedback.fixes.insert(fixes[random() % fixes.size()]);
        // Events 0, 4, 8 and so on approve all their fixes, 250 of the 1000.
        if (i % 4 == 0) feedback.approved = feedback.fixes;
        events.push_back(std::move(feedback));
    }
    for (auto _ : state) {
        // Built anew inside the loop, so every iteration applies the events to a new ledger; its
        // construction is part of the time.
        auto ledger = VoiceLearningLedger::make();
        for (const auto& feedback : events) ledger.apply(feedback);
        benchmark::DoNotOptimize(ledger.corrections.size());
    }
}
BENCHMARK(applyThousandFeedbackEvents)->Unit(benchmark::kMillisecond);

void refreshHotwordCachesFromThirtyThousandWords(benchmark::State& state) {
    std::mt19937 random(2);
    std::vector<SyncableUserWord> words;
    for (int i = 0; i < 30000; ++i) {
        const int length = 2 + i % 3;
        std::string reading;
        // Two random letters per character, so a three-character word gets six. The result has the
        // length of a reading but need not be valid pinyin.
        for (int k = 0; k < length * 2; ++k) reading += static_cast<char>('a' + random() % 26);
        // One word in ten, 3000 in all, is keyed by bigramPinyin of a two-character Han word
        // instead of a reading. The last argument lies up to 5,000,000 seconds, about 58 days,
        // before the 1.7e9 given to refreshCache below.
        if (i % 10 == 0) {
            words.push_back(SyncableUserWord(SyncableUserWord::bigramPinyin(hanWord(random, 2)),
                                             hanWord(random, length), 1 + random() % 50, 0,
                                             1.7e9 - random() % 5'000'000));
        } else {
            words.push_back(
                SyncableUserWord(reading, hanWord(random, length), 1 + random() % 50, 0, 1.7e9 - random() % 5'000'000));
        }
    }
    // The process id keeps runs that overlap out of each other's folder. All iterations share it,
    // so later ones start with whatever the first left there.
    const auto folder =
        std::filesystem::temp_directory_path() / ("pinloom-hotword-bench-" + std::to_string(::getpid()));
    const SharedStorageLocations locations(folder.string());
    for (auto _ : state) benchmark::DoNotOptimize(VoiceHotwordCatalog::refreshCache(words, locations, nullptr, 1.7e9));
    std::filesystem::remove_all(folder);
}
BENCHMARK(refreshHotwordCachesFromThirtyThousandWords)->Unit(benchmark::kMillisecond);

// Ranking a full vocabulary (1000 dictionary, 400 correction, 150 manual terms) for a 128-character
// context: what every dictation does while it connects.
void rankFullVocabularyForAContext(benchmark::State& state) {
    VoiceHotwordCatalog::Vocabulary vocabulary;
    for (int i = 0; i < 1000; ++i) vocabulary.dictionary.push_back("词" + std::to_string(i));
    for (int i = 0; i < 400; ++i) vocabulary.corrections.push_back("改" + std::to_string(i));
    for (int i = 0; i < 150; ++i) vocabulary.manual.push_back("手" + std::to_string(i));
    vocabulary.pool = {vocabulary.dictionary.begin(), vocabulary.dictionary.end()};
    vocabulary.frequent = vocabulary.dictionary;
    vocabulary.recent = {vocabulary.dictionary.begin(), vocabulary.dictionary.begin() + 64};
    // A chain in which each term leads to the next, 词0 to 词1 and so on to 词200; every target is
    // also in the dictionary.
    for (int i = 0; i < 200; ++i) vocabulary.links["词" + std::to_string(i)] = {"词" + std::to_string(i + 1)};
    std::string context;
    // Takes every seventh dictionary term from 词0 to 词273. The 29 numbered below 200 also have a
    // link.
    for (int i = 0; i < 40; ++i) context += "词" + std::to_string(i * 7);
    for (auto _ : state) benchmark::DoNotOptimize(vocabulary.ranked(context, context));
}
BENCHMARK(rankFullVocabularyForAContext)->Unit(benchmark::kMillisecond);

// A stored ledger of `range(0)` terms and as many rules (2,000 of each is a large one; 20,000 ten
// times that): reading it, and one change (pinning a term), which reads and writes it whole.
void readAndChangeStoredLedger(benchmark::State& state) {
    std::mt19937 random(3);
    std::map<std::string, VoiceLearnedTerm> terms;
    std::map<std::string, VoiceCorrectionRule> corrections;
    for (int i = 0; i < int(state.range(0)); ++i) {
        VoiceLearnedTerm term;
        // The index suffix makes every key unique even when the random characters repeat, so
        // emplace drops nothing and the ledger is given exactly range(0) terms and as many rules.
        term.text = hanWord(random, 3) + std::to_string(i);
        term.pinloomPinyin = "abcdef";
        term.observations = 1 + i % 7;
        term.firstSeenAt = term.lastSeenAt = 1.7e9 + i;
        terms.emplace(term.text, term);
        VoiceCorrectionRule rule{hanWord(random, 3) + std::to_string(i),
                                 hanWord(random, 3),
                                 1 + i % 5,
                                 i % 3 == 0,
                                 false,
                                 1.7e9 + i,
                                 std::nullopt};
        corrections.emplace(rule.wrongText, rule);
    }
    const auto folder =
        std::filesystem::temp_directory_path() / ("pinloom-ledger-size-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    VoiceLearningStore store{SharedStorageLocations(folder.string())};
    {
        // The maps are moved into the ledger and are not used again. The unnamed stream closes at
        // the end of its statement, so the file is complete before readLedger opens it.
        auto ledger = VoiceLearningLedger::make(std::move(terms), std::move(corrections), 0, 1.7e9);
        std::ofstream(store.ledgerURL()) << nlohmann::ordered_json(ledger).dump();
    }
    const std::string pinned = store.readLedger().terms.begin()->first;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.readLedger().terms.size());
        benchmark::DoNotOptimize(store.togglePinTerm(pinned).terms.size());
    }
    state.counters["bytes"] = double(std::filesystem::file_size(store.ledgerURL()));
    std::filesystem::remove_all(folder);
}
BENCHMARK(readAndChangeStoredLedger)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One server message of `range(0)` bytes holding a transcript in many small parts, as a long reply
// comes (180 kB is a large one; 1.8 MB ten times that, still under the 4 MiB limit).
void readLargeLiveSpeechMessage(benchmark::State& state) {
    std::string message = R"({"serverContent":{"inputTranscription":{"text":"开始"},"parts":[)";
    // Parts are added until the size reaches range(0), so the message ends slightly above it, by
    // less than one part plus the closing brackets. The comma is written from the second part on;
    // part 0 is {"text":"第0段话","index":0}.
    for (int i = 0; message.size() < size_t(state.range(0)); ++i)
        message += std::string(i ? "," : "") + R"({"text":"第)" + std::to_string(i) + R"(段话","index":)" +
                   std::to_string(i) + "}";
    message += "]}}";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    for (auto _ : state) benchmark::DoNotOptimize(GeminiLiveProtocol::decodeServerEvents(bytes, false).size());
    state.counters["bytes"] = double(message.size());
}
BENCHMARK(readLargeLiveSpeechMessage)->Arg(180'000)->Arg(1'800'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
