// The toast as a model: one short line near the caret for a given time, then a 0.22 s fade. It
// decides the toast's width, window level and place (below or above the caret, out of the way of a
// visible candidate panel, inside the screen) and runs its dismissal on the main loop. The window
// never takes focus and lets the mouse through. A new toast replaces the one on screen.
// Main thread only.
#pragma once

#include "PinloomIME/panels/model/PanelGeometry.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pinloom::panels {

// What the toast reads of the candidate window.
struct CandidateWindowState {
    bool visible = false;
    int level = WindowLevel::popUpMenu;
    Rect frame;
};

struct ToastScene {
    bool visible = false;  // ordered in
    int level = WindowLevel::status;
    Rect frame;  // screen coordinates
    double alpha = 1;
    bool fading = false;  // the 0.22 s fade to 0 is running
    std::string text;
    bool ignoresMouse = true;
    bool operator==(const ToastScene&) const = default;
};

class PinloomToastHUD {
public:
    static constexpr double height = 34;
    static constexpr double fadeSeconds = 0.22;
    static constexpr double labelInset = 14;
    // Font of the line.
    static FontSpec labelFont() { return {std::nullopt, 13.5, FontWeight::medium}; }

    // `candidateWindow` reports the candidate panel's window, or none once that panel is gone; the
    // toast keeps nothing of it alive.
    PinloomToastHUD(platform::MainLoop& loop, const TextMeasurer& measurer, const ScreenSource& screens,
                    std::function<std::optional<CandidateWindowState>()> candidateWindow = {});
    ~PinloomToastHUD();
    PinloomToastHUD(const PinloomToastHUD&) = delete;
    PinloomToastHUD& operator=(const PinloomToastHUD&) = delete;

    // Shows `text` near the caret for `duration` seconds (used as given).
    void show(const std::string& text, const std::optional<Rect>& near, double duration);

    // Where a toast of `size` goes: below the caret (above it when there is no room), centred near
    // the top without one; then out of `avoiding` (the candidate window) when both are given.
    static Point origin(const std::optional<Rect>& near, const std::optional<Rect>& avoiding, Size size,
                        const ScreenLayout& screens);

    const ToastScene& scene() const { return scene_; }
    bool dismissalPending() const { return dismissWorkItem_.isPending(); }
    // Called after every change of the scene, for the view.
    std::function<void()> onChange;

private:
    void changed() {
        if (onChange) onChange();
    }
    void dismiss();

    platform::MainLoop& loop_;
    const TextMeasurer& measurer_;
    const ScreenSource& screens_;
    std::function<std::optional<CandidateWindowState>()> candidateWindow_;
    platform::MainLoop::Handle dismissWorkItem_;
    uint64_t showings_ = 0;
    ToastScene scene_;
    std::shared_ptr<PinloomToastHUD*> self_;
};

}  // namespace pinloom::panels
