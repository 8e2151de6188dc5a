// The ledger's hot paths at the dictionary's full size: folding a large batch of change events,
// writing a checkpoint of 30,000 words, loading a checkpoint with a full journal, and one browser page
// of a search over 30,000 words.
#include "PinloomSync/ledger/UserDictLedgerStore.h"
#include "platform/tests/TestSupport.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace pinloom {
namespace {

constexpr double kNow = 1'800'000'000;
const char* const kSyllables[] = {"ni", "hao", "shi", "jie", "zhong", "guo", "ren", "min", "da", "xue"};
const char* const kHanzi[] = {"你", "好", "世", "界", "中", "国", "人", "民", "大", "学"};

SyncableUserWord wordNumber(int i) {
    std::string pinyin, text;
    for (int n = i, k = 0; k < 3; ++k, n /= 10) {
        pinyin += kSyllables[n % 10];
        text += kHanzi[n % 10];
    }
    pinyin += std::to_string(i);
    return SyncableUserWord(pinyin, text, 1 + i % 17, i % 3, kNow - i, std::nullopt, i % 2 == 0);
}

struct BenchFolder {
    // Throws, with the reason, when the folder cannot be made.
    std::filesystem::path path = testing::makeTempFolder("/tmp/pinloom-ledger-bench-XXXXXX");
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string ledger() const { return (path / "user_dict_ledger.json").string(); }
};

UserDictLedgerStore::State fullState() {
    UserDictLedgerStore::State state;
    std::vector<SyncableUserWord> words;
    for (int i = 0; i < 30000; ++i) words.push_back(wordNumber(i));
    state.cloud.apply(words, {}, std::nullopt);
    return state;
}

std::vector<UserDictDeltaEvent> events(int count, int seed) {
    std::mt19937 rng(seed);
    std::vector<UserDictDeltaEvent> out;
    for (int i = 0; i < count; ++i) {
        auto w = wordNumber(int(rng() % 40000));
        auto kind = rng() % 10 == 0 ? UserDictDeltaEvent::Kind::delete_ : UserDictDeltaEvent::Kind::commit;
        out.emplace_back(kind, w.pinyin, w.text, 1, kNow + i);
    }
    return out;
}

void ApplyTenThousandEvents(benchmark::State& st) {
    BenchFolder folder;
    auto batch = events(10000, 1);
    UserDictLedgerStore::write(fullState(), folder.ledger());
    for (auto _ : st) {
        st.PauseTiming();
        UserDictLedgerStore store(folder.ledger());
        store.load(true);
        st.ResumeTiming();
        benchmark::DoNotOptimize(store.applyAndSave(batch));
        st.PauseTiming();
        std::filesystem::remove(folder.path / UserDictLedgerStore::journalFileName);
        st.ResumeTiming();
    }
}
BENCHMARK(ApplyTenThousandEvents)->Unit(benchmark::kMillisecond);

void CheckpointOfThirtyThousandWords(benchmark::State& st) {
    BenchFolder folder;
    UserDictLedgerStore store(folder.ledger());
    auto state = fullState();
    for (auto _ : st) store.persistCheckpoint(state);
}
BENCHMARK(CheckpointOfThirtyThousandWords)->Unit(benchmark::kMillisecond);

void LoadWithAFullJournal(benchmark::State& st) {
    BenchFolder folder;
    {
        // The journal's lines are written directly, the way the store appends them, to keep the set-up short.
        UserDictLedgerStore store(folder.ledger());
        auto state = fullState();
        store.persistCheckpoint(state);
        for (int i = 0; i < int(UserDictLedgerStore::maxJournalEntries); ++i) {
            ledger_journal::ApplyEvents entry{events(20, i), kNow};
            UserDictLedgerStore::replay(entry, state, kNow);
            store.appendJournal(entry, state);
        }
        if (store.journalEntries() != UserDictLedgerStore::maxJournalEntries) st.SkipWithError("journal not full");
    }
    for (auto _ : st) {
        UserDictLedgerStore store(folder.ledger());
        benchmark::DoNotOptimize(store.load(false));
    }
}
BENCHMARK(LoadWithAFullJournal)->Unit(benchmark::kMillisecond);

// Writing a checkpoint and loading it again at the dictionary's full size (30,000 words) and at ten
// times that: the time per word stays the same.
void CheckpointAndLoadAtSize(benchmark::State& st) {
    BenchFolder folder;
    UserDictLedgerStore::State state;
    std::vector<SyncableUserWord> words;
    for (int i = 0; i < int(st.range(0)); ++i) words.push_back(wordNumber(i));
    state.cloud.apply(words, {}, std::nullopt);
    for (auto _ : st) {
        UserDictLedgerStore writer(folder.ledger());
        writer.persistCheckpoint(state);
        UserDictLedgerStore reader(folder.ledger());
        benchmark::DoNotOptimize(reader.load(false));
    }
    st.counters["bytes"] = double(std::filesystem::file_size(folder.ledger()));
    st.counters["perWord"] = benchmark::Counter(double(st.range(0)) * double(st.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(CheckpointAndLoadAtSize)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

void BrowserPageOfASearch(benchmark::State& st) {
    std::map<std::string, SyncableUserWord> entries;
    for (int i = 0; i < 30000; ++i) {
        auto w = wordNumber(i);
        entries.emplace(w.key, w);
    }
    SettingsDictionary dictionary(std::move(entries));
    dictionary.ranked(SettingsDictionary::Kind::words);
    const char* queries[] = {"hao", "中国", "zhong", "人民", "xue1"};
    size_t n = 0;
    for (auto _ : st) {
        // A different query each time, so every page filters the whole ranked list.
        auto page = dictionary.page(SettingsDictionary::Kind::words, queries[n++ % 5], 0);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BrowserPageOfASearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pinloom

BENCHMARK_MAIN();
