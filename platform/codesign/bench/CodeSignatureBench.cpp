// How long a signature check of a bundle takes: a small bundle of a thousand files, and (when the
// build made it) the signed copy of the build's engine bundle with its dictionaries, which the
// runtime checks before it starts an installed engine.
#include "platform/codesign/CodeSignature.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace pinloom::platform::codesign;

void smallBundle(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("pinloom-sign-bench-" + std::to_string(::getpid()));
    const fs::path bundle = root / "Bench.app";
    for (int i = 0; i < 1000; ++i) {
        const fs::path file = bundle / "Contents/Resources" / std::to_string(i % 10) / (std::to_string(i) + ".txt");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << std::string(1024, static_cast<char>('a' + i % 26));
    }
    const PrivateKey key = generatePrivateKey();
    const TrustRoots roots{{publicKeyOf(key)}};
    signBundle(bundle.string(), "mereloft.bench", "ZZ0TEAM0ID", key, false);
    const Requirement requirement{"mereloft.bench", "ZZ0TEAM0ID", std::string(releaseMarker)};
    for (auto _ : state) verifyBundle(bundle.string(), requirement, roots);
    fs::remove_all(root);
}
BENCHMARK(smallBundle)->Unit(benchmark::kMillisecond);

void signedEngineBundle(benchmark::State& state) {
    const std::string bundle = std::string(PINLOOM_BINARY_DIR) + "/signed/PinloomEngine.app";
    if (!fs::exists(bundle) || builtInTrustRoots().keys.empty()) {
        state.SkipWithError("no signed engine bundle in this build");
        return;
    }
    for (auto _ : state) verifySignature(bundle, builtInTrustRoots());
}
BENCHMARK(signedEngineBundle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
