// The local checks that run on every model answer before it may replace the user's text, at the
// longest paragraph and dictation the services accept.
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "PinloomVoice/paragraph/ParagraphEditError.h"
#include "PinloomVoice/refinement/GeminiDictationEditor.h"

#include <benchmark/benchmark.h>

namespace {

std::string longText(size_t characters) {
    static const char* pieces[] = {"今天",   "我们",   "在公园", "散步，", "然后",
                                   "去吃了", "午饭。", "明天",   "再去",   "上班"};
    std::string out;
    for (size_t i = 0, n = 0; n < characters; ++i) {
        out += pieces[i % std::size(pieces)];
        n = out.size() / 3;
    }
    return out;
}

void correctionOfTheLongestParagraph(benchmark::State& state) {
    const std::string body = longText(4000);
    const pinloom::EditParagraph paragraph(body);
    std::string answer = body;
    // A scattering of single-character fixes, as a correction makes them.
    for (size_t at = 30; at + 3 < answer.size(); at += 300) answer.replace(at - at % 3, 3, "乐");
    for (auto _ : state) {
        benchmark::DoNotOptimize(paragraph.validated(answer, pinloom::CandidateAIAction::correct));
    }
}
BENCHMARK(correctionOfTheLongestParagraph)->Unit(benchmark::kMillisecond);

void refinementCheckOfALongDictation(benchmark::State& state) {
    const std::string spoken = longText(1300) + " https://example.com/a 3.5% API";
    std::string refined = spoken;
    refined.replace(0, 3, "昨");
    for (auto _ : state) {
        benchmark::DoNotOptimize(pinloom::GeminiDictationEditor::validated(refined, spoken));
    }
}
BENCHMARK(refinementCheckOfALongDictation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
