// Time to score eight candidates of twelve characters on the tiny test model, and per candidate token
// fed to or read from the model.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <llama.h>

#include "local-ranking/scorer/ChineseSentenceModel.h"

namespace {

const std::vector<std::string> kCandidates = {
    "今天天气很好我们出去走走", "今天天气很好我们出去看看", "今天天气很号我们出去走走", "金天天气很好我们出去走走",
    "今天天汽很好我们出去走走", "今天天气很好我门出去走走", "今天添气很好我们出去走走", "今天天气狠好我们出去走走"};

void scoreEightCandidates(benchmark::State& state) {
    auto model = pinloom::ChineseSentenceModel::create(PINLOOM_TINY_MODEL);
    if (!model) {
        state.SkipWithError("the tiny model did not load");
        return;
    }
    // Count the candidates' tokens with the model's own tokenizer.
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    llama_model* vocabularyModel = llama_model_load_from_file(PINLOOM_TINY_MODEL, params);
    size_t tokens = 0;
    for (const std::string& c : kCandidates) {
        llama_token slots[64];
        int n = llama_tokenize(llama_model_get_vocab(vocabularyModel), c.data(), static_cast<int32_t>(c.size()), slots,
                               64, false, false);
        tokens += n > 0 ? static_cast<size_t>(n) : 0;
    }
    llama_model_free(vocabularyModel);
    state.counters["candidate_tokens"] = static_cast<double>(tokens);
    for (auto _ : state) {
        auto scores = model->score("我刚刚看了一下天气预报，", kCandidates);
        if (!scores) {
            state.SkipWithError("scoring failed");
            return;
        }
        benchmark::DoNotOptimize(scores);
    }
    // Seconds per candidate token: the whole call's time spread over every candidate token scored.
    state.counters["per_candidate_token"] = benchmark::Counter(
        static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// The model works on its own threads: the wall time is the one a user waits for.
BENCHMARK(scoreEightCandidates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
