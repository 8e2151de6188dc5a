// Times one presentation of the candidate panel's model: a full expanded page of 25 candidates with
// filter pills, laid out with a fixed measurer and with Qt's own (offscreen), the cells configured and
// measured as on every key; and the page through the desktop host's Qt window.
#include "PinloomIME/panels/model/PinloomCandidatePanel.h"
#include "PinloomIME/panels/qt/QtCandidatePanel.h"
#include "PinloomIME/panels/qt/QtPanelSupport.h"
#include "PinloomIME/panels/tests/FakePanelMeasurer.h"

#include <QApplication>

#include <cstdlib>

#include <benchmark/benchmark.h>

using namespace pinloom;
using namespace pinloom::panels;

namespace {

MacCandidateList fullPage() {
    MacCandidateList list;
    std::vector<CandidateItem> items;
    const char* words[] = {"我们", "是", "谁的", "朋友", "关系", "我", "窝", "握手言和", "沃土", "卧室"};
    for (int i = 0; i < 60; ++i)
        items.emplace_back("c" + std::to_string(i), words[i % 10], CandidateTrack::aTrack(), 1.0, 1, false,
                           i % 3 == 0 ? std::optional<std::string>("wo") : std::nullopt);
    list.snapshot = CandidateBarSnapshot(EngineState{}, "wo", std::nullopt,
                                         std::vector<CandidateItem>(items.begin(), items.begin() + 5), items, items, {},
                                         false, false, std::nullopt, std::nullopt, {});
    list.options = CandidateFilter::available(list.snapshot);
    list.expanded = true;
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
// and the window's pending events (its drawing) run, as after every key.
void BM_ExpandedPageDrawn(benchmark::State& state) {
    auto loop = platform::MainLoop::deterministic();
    qt::QtTextMeasurer measurer;
    auto screens = testing::FixedScreens::one({0, 0, 1440, 900}, {0, 0, 1440, 875});
    qt::QtCandidatePanel panel(*loop, std::nullopt, measurer, screens);
    CandidatePresentation presentation;
    presentation.list = fullPage();
    presentation.displaySnapshot = presentation.sessionSnapshot = presentation.list.snapshot;
    presentation.deletableIDs = {"c3"};
    presentation.caretRect = {400, 400, 2, 18};
    presentation.screenFrame = {0, 0, 1440, 875};
    for (auto _ : state) {
        panel.present(presentation);
        QApplication::processEvents();
    }
    panel.hide();
}
BENCHMARK(BM_ExpandedPageDrawn)->Unit(benchmark::kMicrosecond);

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
