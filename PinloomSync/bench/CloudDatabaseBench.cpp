// The cloud store on a private local PostgreSQL server: one commit of a full upload (180 words, each
// already on the server) and a full fetch of a 30,000-word dictionary in pages of 400.
#include "PinloomSync/cloud/CloudKitDatabase.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"
#include "PinloomSync/tests/CloudPostgresServer.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

SyncableUserWord word(int i, uint64_t count) {
    return SyncableUserWord("bench" + std::to_string(i), "词" + std::to_string(i), count, 0, 1'700'000'000.0 + i);
}

struct Bench {
    TempDir dir;
    std::unique_ptr<CloudKitDatabase> db;
    std::string account;

    explicit Bench(std::string name) {
        static int runs = 0;  // the library runs each benchmark more than once
        name += "-" + std::to_string(++runs);
        useUserFoldersIn(dir);
        auto& server = PostgresTestServer::shared();
        if (!server.running()) return;
        server.makeRole("bench");
        PostgresCloudOptions options;
        options.watchSettings = false;
        CloudAccountSettings settings{server.connectionString("bench"), name + "-" + std::to_string(::getpid())};
        options.settings = [settings] { return settings; };
        db = std::make_unique<CloudKitDatabase>("iCloud.mereloft.pinloom",
                                                std::make_shared<PostgresCloudService>(std::move(options)));
        account = db->currentAccount();
        try {
            db->revision(account);
        } catch (const CloudDictionaryError&) {}
    }
};

CloudDictionaryWrite writeOf(std::vector<SyncableUserWord> words,
                             std::map<std::string, SyncableUserWord> expected = {}) {
    CloudDictionaryWrite w;
    w.id = platform::Uuid::random();
    w.words = std::move(words);
    w.expectedWords = std::move(expected);
    return w;
}

void BM_Commit180Words(benchmark::State& state) {
    Bench bench("commit");
    if (!bench.db) {
        state.SkipWithError(PostgresTestServer::shared().failure().c_str());
        return;
    }
    std::vector<SyncableUserWord> words;
    for (int i = 0; i < 180; ++i) words.push_back(word(i, 1));
    auto revision = bench.db->commit(writeOf(words), std::nullopt, bench.account);
    uint64_t count = 1;
    for (auto _ : state) {
        std::map<std::string, SyncableUserWord> expected;
        for (auto& w : words) {
            expected[CloudKitRecordCodec::recordName(w.key)] = w;
            w.count = count + 1;
        }
        ++count;
        revision = bench.db->commit(writeOf(words, expected), revision, bench.account);
    }
}
BENCHMARK(BM_Commit180Words)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fetch30000Words(benchmark::State& state) {
    Bench bench("fetch");
    if (!bench.db) {
        state.SkipWithError(PostgresTestServer::shared().failure().c_str());
        return;
    }
    std::optional<std::vector<uint8_t>> revision;
    for (int chunk = 0; chunk < 30; ++chunk) {
        std::vector<SyncableUserWord> words;
        for (int i = 0; i < 1000; ++i) words.push_back(word(chunk * 1000 + i, 1));
        revision = bench.db->commit(writeOf(words), revision, bench.account);
    }
    for (auto _ : state) {
        size_t fetched = 0;
        std::optional<std::vector<uint8_t>> cursor;
        for (;;) {
            auto page = bench.db->fetch(cursor, bench.account);
            fetched += page.words.size();
            cursor = page.cursor;
            if (!page.moreComing) break;
        }
        if (fetched != 30000) state.SkipWithError("the fetch did not return every word");
    }
}
BENCHMARK(BM_Fetch30000Words)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
