// The candidate panel's contract on the fake, on the simulator's panel, on the IBus host's panel
// without windows (the host's Qt panel runs it in the panel view tests) and on the panel that draws
// on the loop's next turn.
#include "PinloomIME/controller/CandidatePanel.h"
#include "PinloomIME/ibus/DesktopPanels.h"
#include "PinloomIME/tests/CandidatePanelContract.h"
#include "platform/MainLoop.h"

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

// What the drawing panel was asked to do, in order: "present <first caret x>" or "hide".
struct CallLog final : CandidatePanel {
    explicit CallLog(std::vector<std::string>& calls) : calls_(calls) {}
    void present(CandidatePresentation presentation) override {
        calls_.push_back("present " + std::to_string(int(presentation.caretRect.x)));
        shown_ = presentation.sessionID;
    }
    void hide() override {
        calls_.push_back("hide");
        shown_.reset();
    }
    std::optional<platform::Uuid> presentingSessionID() const override { return shown_; }

private:
    std::vector<std::string>& calls_;
    std::optional<platform::Uuid> shown_;
};

TEST(CandidatePanelContract, thePanelDrawingOnTheNextTurnAnswersAtOnce) {
    auto loop = platform::MainLoop::deterministic();
    std::vector<std::string> calls;
    DeferredCandidatePanel panel(std::make_unique<CallLog>(calls), *loop);
    checkCandidatePanelContract(panel, {});
    EXPECT_TRUE(calls.empty()) << "nothing is drawn before the loop turns";
    loop->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"hide"})) << "the last request of the turn, once";
    EXPECT_EQ(panel.drawn().presentingSessionID(), std::nullopt);
}

// A key's presentations reach the window only once the key has been answered (the loop's next turn),
// and then only the last of them.
TEST(DeferredCandidatePanel, eachTurnDrawsItsLastRequestOnly) {
    auto loop = platform::MainLoop::deterministic();
    std::vector<std::string> calls;
    DeferredCandidatePanel panel(std::make_unique<CallLog>(calls), *loop);
    auto at = [](double x) {
        CandidatePresentation presentation;
        presentation.sessionID = platform::Uuid::random();
        presentation.caretRect.x = x;
        return presentation;
    };
    struct Turn {
        const char* name;
        std::vector<std::optional<double>> requests;  // a caret x to present at, or none for a hide
        std::vector<std::string> drawn;
    };
    const Turn turns[] = {
        {"one presentation", {1}, {"present 1"}},
        {"three presentations of one key", {2, 3, 4}, {"present 4"}},
        {"a hide after a presentation drops it", {5, std::nullopt}, {"hide"}},
        {"a presentation after a hide", {std::nullopt, 6}, {"present 6"}},
        {"a turn without requests", {}, {}},
    };
    for (const auto& turn : turns) {
        calls.clear();
        std::optional<platform::Uuid> last;
        for (const auto& request : turn.requests) {
            if (request) {
                auto presentation = at(*request);
                last = presentation.sessionID;
                panel.present(std::move(presentation));
            } else {
                last.reset();
                panel.hide();
            }
            EXPECT_EQ(panel.presentingSessionID(), last) << turn.name;
        }
        EXPECT_TRUE(calls.empty()) << turn.name;
        loop->runUntilIdle();
        EXPECT_EQ(calls, turn.drawn) << turn.name;
        if (!turn.requests.empty()) {
            EXPECT_EQ(panel.drawn().presentingSessionID(), last) << turn.name;
        }
    }

    calls.clear();
    panel.present(at(7));
    panel.draw();
    EXPECT_EQ(calls, (std::vector<std::string>{"present 7"})) << "drawn at once when asked";
    loop->runUntilIdle();
    EXPECT_EQ(calls.size(), 1u) << "and not again at the turn";

    EXPECT_EQ(&DeferredCandidatePanel::drawnPanelOf(panel), &panel.drawn());
    EXPECT_EQ(&DeferredCandidatePanel::drawnPanelOf(panel.drawn()), &panel.drawn());
}

TEST(DeferredCandidatePanel, aRequestWaitingWhenThePanelGoesIsDropped) {
    auto loop = platform::MainLoop::deterministic();
    std::vector<std::string> calls;
    {
        DeferredCandidatePanel panel(std::make_unique<CallLog>(calls), *loop);
        panel.present({});
    }
    EXPECT_EQ(loop->runUntilIdle(), 0u);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace pinloom::testing
