// Time of one 32 ms frame of the voice-activity network (the transcriber scores every frame inline).
#include "PinloomVoice/vad/SileroVAD.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

void BM_SileroFrame(benchmark::State& state) {
    auto parameters = pinloom::SileroVAD::Parameters::shared();
    if (!parameters) {
        state.SkipWithError("no voice-activity weights (build pinloom-voice-resources)");
        return;
    }
    pinloom::SileroVAD model(parameters);
    std::vector<float> frame(512);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0.3f * std::sin(0.07f * static_cast<float>(i)) + 0.05f * std::sin(1.3f * static_cast<float>(i));
    for (auto _ : state) benchmark::DoNotOptimize(model.probability(frame));
}
BENCHMARK(BM_SileroFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
