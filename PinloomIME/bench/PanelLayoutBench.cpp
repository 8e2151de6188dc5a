// Times one presentation of the candidate panel's model: a full expanded page of 25 candidates with
// filter pills, laid out with a fixed measurer and with Qt's own (offscreen), the cells configured and
// measured as on every key; and the page through the desktop host's Qt window: the same page again,
// the highlight moving on it, new texts on every key, and the collapsed bar as it grows and shrinks.
#include "PinloomIME/panels/model/PinloomCandidatePanel.h"
#include "PinloomIME/panels/qt/QtCandidatePanel.h"
#include "PinloomIME/panels/qt/QtPanelSupport.h"
#include "PinloomIME/panels/tests/FakePanelMeasurer.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>

#include <benchmark/benchmark.h>

using namespace pinloom;
using namespace pinloom::panels;

namespace {

MacCandidateList fullPage(int shift = 0, bool expanded = true, int count = 60) {
    MacCandidateList list;
    std::vector<CandidateItem> items;
    const char* words[] = {"我们", "是", "谁的", "朋友", "关系", "我", "窝", "握手言和", "沃土", "卧室"};
    for (int i = 0; i < count; ++i)
        items.emplace_back("c" + std::to_string(i), words[(i + shift) % 10], CandidateTrack::aTrack(), 1.0, 1, false,
                           i % 3 == 0 ? std::optional<std::string>("wo") : std::nullopt);
    list.snapshot = CandidateBarSnapshot(EngineState{}, "wo", std::nullopt,
                                         std::vector<CandidateItem>(items.begin(), items.begin() + std::min(count, 5)),
                                         items, items, {}, false, false, std::nullopt, std::nullopt, {});
    list.options = CandidateFilter::available(list.snapshot);
    list.expanded = expanded;
    list.reload();
    return list;
}

template <class Measurer>
void BM_ExpandedPagePresentation(benchmark::State& state) {
    auto loop = platform::MainLoop::deterministic();
    Measurer measurer;
    auto screens = testing::FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    PinloomCandidatePanel panel(*loop, std::nullopt, measurer, screens);
    const MacCandidateList list = fullPage();
    for (auto _ : state) {
        panel.present(list.snapshot, list, {"c3"}, std::nullopt, {400, 400, 2, 18}, {0, 0, 1440, 875});
        benchmark::DoNotOptimize(panel.scene());
    }
}
BENCHMARK(BM_ExpandedPagePresentation<testing::FakeMeasurer>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpandedPagePresentation<qt::QtTextMeasurer>)->Unit(benchmark::kMicrosecond);

// The same page through the desktop host's window: the model laid out, the widgets set from its scene
// and the window's pending events (its drawing) run, as after every key. `variant`: 0 the same page
// every time, 1 the highlight moving between two cells, 2 other texts in every cell, 3 the collapsed
// bar alternating between five and four candidates (its width changes).
void BM_PageDrawn(benchmark::State& state) {
    auto loop = platform::MainLoop::deterministic();
    qt::QtTextMeasurer measurer;
    auto screens = testing::FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    qt::QtCandidatePanel panel(*loop, std::nullopt, measurer, screens);
    const int variant = int(state.range(0));
    std::vector<CandidatePresentation> presentations(2);
    for (int i = 0; i < 2; ++i) {
        auto& presentation = presentations[size_t(i)];
        presentation.list = variant == 2 ? fullPage(i) : variant == 3 ? fullPage(i, false, 5 - i) : fullPage();
        if (variant == 1) presentation.list.selectedIndex = i;
        presentation.displaySnapshot = presentation.sessionSnapshot = presentation.list.snapshot;
        presentation.deletableIDs = {"c3"};
        presentation.caretRect = {400, 400, 2, 18};
        presentation.screenFrame = {0, 0, 1440, 875};
    }
    size_t next = 0;
    for (auto _ : state) {
        panel.present(presentations[next]);
        next = variant == 0 ? 0 : 1 - next;
        QApplication::processEvents();
    }
    panel.hide();
}
BENCHMARK(BM_PageDrawn)->ArgName("variant")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
