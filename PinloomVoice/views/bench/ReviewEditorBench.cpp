// The review editor's per-key costs: one typed letter of a twelve-letter double-pinyin code (the
// decoder runs the whole code again), selecting a word with a vocabulary of a thousand terms, the
// word flow of four hundred chips, and the editor redrawn for one selection step.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomVoice/views/VoiceReviewEditor.h"
#include "PinloomVoice/views/WordRows.h"
#include "platform/Unicode.h"

namespace {

using namespace pinloom;

const std::filesystem::path folder = std::filesystem::temp_directory_path() / "pinloom-review-bench";

// Opens the dictionaries once, on the first call, and keeps them for the whole process; null when
// the main dictionary file isn't in the build tree.
std::shared_ptr<const DictionaryBundle> bundle() {
    static const auto opened = [] {
        const std::string resources = std::string(PINLOOM_BINARY_DIR) + "/resources";
        std::shared_ptr<const DictionaryBundle> made;
        if (std::filesystem::exists(resources + "/" + DictionaryBundle::mainDATFilename))
            made = DictionaryBundle::open(resources, std::nullopt, std::nullopt, false);
        return made;
    }();
    return opened;
}

// Repeats the fifteen words in order, so piece 4 is "陈光记" and piece 15 is "今天" again. The
// displayed text and the transcript are both taken from the finished pieces and therefore agree.
VoiceReview sentence(size_t pieces) {
    static const std::vector<std::string> words{"今天", "下午",   "我们", "在",   "陈光记", "的",   "会议室", "讨论",
                                                "新版", "输入法", "的",   "语音", "改错",   "功能", "，"};
    VoiceReview review("", "", std::nullopt, {}, 1'800'000'000);
    for (size_t i = 0; i < pieces; ++i)
        review.pieces.push_back({words[i % words.size()], words[i % words.size()], false});
    review.displayed = review.text();
    review.transcript = review.displayed;
    return review;
}

// The fixed seed gives the same thousand terms on every run, which keeps timings comparable; their
// lengths cycle through 2, 3 and 4 characters.
std::vector<std::string> vocabulary() {
    std::mt19937 random(3);
    std::vector<std::string> words;
    for (int i = 0; i < 1000; ++i) {
        std::string word;
        for (int k = 0; k < 2 + i % 3; ++k) word += unicode::fromScalar(0x4E00 + random() % 0x3000);
        words.push_back(word);
    }
    return words;
}

std::unique_ptr<VoiceReviewModel> model(size_t pieces, std::shared_ptr<const DictionaryBundle> dictionaries) {
    std::filesystem::create_directories(folder);
    // Built once and static, so the lambda below can use it without a capture. That lambda ignores
    // the settings and locations and returns a copy of the list on each call.
    static const auto words = vocabulary();
    return std::make_unique<VoiceReviewModel>(
        sentence(pieces), VoiceSettings::defaultSettings(), SharedStorageLocations(folder.string()),
        std::move(dictionaries), false, "校对", "完成", [](const VoiceReview&) {}, [] {},
        [](const VoiceSettings&, const SharedStorageLocations&) { return words; });
}

void typeOneLetterOfTwelve(benchmark::State& state) {
    // Without dictionaries there is nothing to decode, so the benchmark reports an error and
    // returns before its timed loop.
    if (!bundle()) return state.SkipWithError("no compiled dictionaries in the build tree");
    auto review = model(20, bundle());
    review->select(4);
    const std::string code = ClipboardWordParser::convertHanziToPinloom("晨光集团会议")->pinloom;
    // Six characters at two letters each make twelve; the first eleven are typed here, untimed. In
    // the loop, the delete key takes the twelfth back so that each iteration starts from the same
    // code.
    for (size_t i = 0; i + 1 < code.size(); ++i) review->press(std::string(1, code[i]));
    for (auto _ : state) {
        review->press(std::string(1, code.back()));
        review->press("⌫");
    }
    state.SetLabel("two keys per iteration");
}
BENCHMARK(typeOneLetterOfTwelve)->Unit(benchmark::kMicrosecond);

void selectAWordAmongAThousandTerms(benchmark::State& state) {
    auto review = model(20, bundle());
    int64_t index = 0;
    for (auto _ : state) {
        review->select(index);
        // Steps through all twenty pieces and around again, so successive iterations select
        // different words.
        index = (index + 1) % 20;
        benchmark::DoNotOptimize(review->choices().size());
    }
}
BENCHMARK(selectAWordAmongAThousandTerms)->Unit(benchmark::kMicrosecond);

void flowFourHundredChips(benchmark::State& state) {
    std::vector<WordRows::Size> sizes;
    // Widths cycle through 20, 34, 48, 62 and 76. In 400 points the first row takes eight chips
    // and leaves x at 358, where the ninth, 62 wide, wraps.
    for (int i = 0; i < 400; ++i) sizes.push_back({double(20 + i % 5 * 14), 21});
    for (auto _ : state) benchmark::DoNotOptimize(WordRows::layout(400.0, sizes).size.height);
}
BENCHMARK(flowFourHundredChips);

void redrawTheEditorForOneSelectionStep(benchmark::State& state) {
    // Must come before the application is made, which reads it; the 0 keeps a platform the caller
    // has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "pinloom-review-editor-bench";
    static char* argv[] = {name, nullptr};
    // Static because the benchmark library may call this function several times while a process
    // can hold only one application, which also keeps references to `argc` and `argv`.
    static QApplication application(argc, argv);
    VoiceReviewEditor editor(model(200, nullptr));
    editor.resize(440, 300);
    editor.show();
    // Handles the events of the first showing before timing starts.
    QApplication::processEvents();
    int64_t index = 0;
    for (auto _ : state) {
        // Right and left alternate, so the selection doesn't run towards an end of the two hundred
        // words.
        editor.model().press(index % 2 ? "left" : "right");
        ++index;
        QApplication::processEvents();
        // `processEvents` doesn't carry out `deleteLater` outside a running event loop. Without
        // this line, widgets dropped that way would pile up over the iterations; with it, their
        // deletion is part of the measured time.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(redrawTheEditorForOneSelectionStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
