// The candidate panel's contract on the fake, on the simulator's panel and on the IBus host's panel
// without windows (the host's Qt panel runs it in the panel view tests).
#include "PinloomIME/controller/CandidatePanel.h"
#include "PinloomIME/ibus/DesktopPanels.h"
#include "PinloomIME/tests/CandidatePanelContract.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pinloom::testing {
namespace {

TEST(CandidatePanelContract, theFake) {
    RecordingCandidatePanel panel;
    checkCandidatePanelContract(panel, {});
}

TEST(CandidatePanelContract, theSimulatorsPanelLogsEachHide) {
    std::vector<std::string> log;
    LoggedCandidatePanel panel(log);
    checkCandidatePanelContract(panel, {});
    EXPECT_EQ(log, (std::vector<std::string>{"hideCandidatePanel", "hideCandidatePanel", "hideCandidatePanel"}));
    EXPECT_FALSE(panel.shown());
}

// The host's windows as calls, with the caret in the desktop's pixels.
struct PanelCalls final : ibus::DesktopPanels {
    std::vector<std::string> calls;
    void showCandidates(const CandidatePresentation&, const ibus::DesktopRect& caret) override {
        calls.push_back("show at " + std::to_string(int(caret.x)) + "," + std::to_string(int(caret.y)));
    }
    void hideCandidates() override { calls.push_back("hide"); }
    void showToast(const std::string&, std::optional<ibus::DesktopRect>, double) override {}
};

TEST(CandidatePanelContract, theIBusHostsPanelDrawsOnTheHostsWindows) {
    auto windows = std::make_shared<PanelCalls>();
    ibus::DesktopCandidatePanel panel(windows, 800);
    CandidatePresentation shown;
    shown.caretRect = {10, 700, 2, 18};
    checkCandidatePanelContract(panel, shown);
    // The caret's bottom-left origin becomes the desktop's top-left one.
    EXPECT_EQ(windows->calls.front(), "show at 10,82");
    EXPECT_EQ(windows->calls.back(), "hide");
}

}  // namespace
}  // namespace pinloom::testing
