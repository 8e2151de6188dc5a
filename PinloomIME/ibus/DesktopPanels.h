// The desktop host's candidate panel and toasts: the windows that show a controller's candidates at
// the caret and short messages near it, in the desktop's coordinates (pixels from the top left of the
// screen). `NullDesktopPanels` shows nothing, for a host without windows. `DesktopCandidatePanel` and
// `DesktopToastHUD` put the runtime's panel and toast calls onto these windows.
// Main thread only.
#pragma once

#include "PinloomIME/controller/CandidatePanel.h"
#include "PinloomIME/controller/ToastHUD.h"
#include "PinloomIME/ibus/IBusTextClient.h"

#include <memory>
#include <optional>
#include <string>

namespace pinloom::ibus {

class DesktopPanels {
public:
    virtual ~DesktopPanels() = default;
    // Shows the presentation's candidates beside `caret`.
    virtual void showCandidates(const CandidatePresentation& presentation, const DesktopRect& caret) = 0;
    virtual void hideCandidates() = 0;
    // A message near `near` (no rectangle: the panel's own place) for `seconds`.
    virtual void showToast(const std::string& text, std::optional<DesktopRect> near, double seconds) = 0;
};

class NullDesktopPanels final : public DesktopPanels {
public:
    void showCandidates(const CandidatePresentation&, const DesktopRect&) override {}
    void hideCandidates() override {}
    void showToast(const std::string&, std::optional<DesktopRect>, double) override {}
};

class DesktopCandidatePanel final : public CandidatePanel {
public:
    DesktopCandidatePanel(std::shared_ptr<DesktopPanels> panels, double screenHeight)
        : panels_(std::move(panels)), screenHeight_(screenHeight) {}

    void present(CandidatePresentation presentation) override {
        presenting_ = presentation.sessionID;
        panels_->showCandidates(presentation, toDesktop(presentation.caretRect, screenHeight_));
    }
    void hide() override {
        presenting_.reset();
        panels_->hideCandidates();
    }
    std::optional<platform::Uuid> presentingSessionID() const override { return presenting_; }

private:
    std::shared_ptr<DesktopPanels> panels_;
    double screenHeight_;
    std::optional<platform::Uuid> presenting_;
};

class DesktopToastHUD final : public ToastHUD {
public:
    DesktopToastHUD(std::shared_ptr<DesktopPanels> panels, double screenHeight)
        : panels_(std::move(panels)), screenHeight_(screenHeight) {}

    void show(const std::string& text, std::optional<imk::Rect> near, double duration) override {
        std::optional<DesktopRect> at;
        if (near) at = toDesktop(*near, screenHeight_);
        panels_->showToast(text, at, duration);
    }

private:
    std::shared_ptr<DesktopPanels> panels_;
    double screenHeight_;
};

}  // namespace pinloom::ibus
