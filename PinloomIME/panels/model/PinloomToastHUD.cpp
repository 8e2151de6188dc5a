/*
 * Turns a request for a toast into one scene and drives that scene through shown, fading and
 * hidden by callbacks on the main loop. A show counter ties callbacks to the toast they were
 * queued for, so those left from an earlier toast can't end a newer one. Callbacks hold a weak
 * pointer to a shared slot that the destructor clears, so they do nothing once the object is gone.
 * Placement is a static function of its arguments alone.
 */
#include "PinloomIME/panels/model/PinloomToastHUD.h"

#include <algorithm>
#include <cmath>

namespace pinloom::panels {

PinloomToastHUD::PinloomToastHUD(platform::MainLoop& loop, const TextMeasurer& measurer, const ScreenSource& screens,
                                 std::function<std::optional<CandidateWindowState>()> candidateWindow)
    : loop_(loop),
      measurer_(measurer),
      screens_(screens),
      candidateWindow_(std::move(candidateWindow)),
      self_(std::make_shared<PinloomToastHUD*>(this)) {
    scene_.frame = {0, 0, 120, height};
}

// Clearing the slot matters because the handles of the fade callbacks are not kept, so cancelling
// the work item does not cover them.
PinloomToastHUD::~PinloomToastHUD() {
    *self_ = nullptr;
    dismissWorkItem_.cancel();
}

void PinloomToastHUD::show(const std::string& text, const std::optional<Rect>& near, double duration) {
    dismissWorkItem_.cancel();
    scene_.text = text;
    const double textWidth = measurer_.naturalWidth({text, labelFont()});

    // Any rectangle passed counts for the level, the zero one included.
    std::optional<Rect> anchor;
    const auto candidate = candidateWindow_ ? candidateWindow_() : std::nullopt;
    // The window is avoided only when the caller passed a rectangle; without one the toast keeps
    // the status level and the place near the top.
    if (near && candidate && candidate->visible) {
        scene_.level = candidate->level + 1;
        anchor = candidate->frame;
    } else {
        scene_.level = WindowLevel::status;
    }
    // 28 is labelInset on both sides: a text 100.2 wide gives 101 + 28 = 129.
    const double width = std::min(std::max(std::ceil(textWidth) + 28, 54.0), 440.0);
    const Point at = origin(near, anchor, {width, height}, screens_.current());
    scene_.frame = {at.x, at.y, width, height};
    scene_.alpha = 1;
    scene_.fading = false;
    scene_.visible = true;
    const uint64_t showing = ++showings_;
    dismissWorkItem_ = loop_.postAfter(duration, [self = std::weak_ptr<PinloomToastHUD*>(self_), showing] {
        const auto owner = self.lock();
        if (owner && *owner && (*owner)->showings_ == showing) (*owner)->dismiss();
    });
    changed();
}

// Ends the showing in three steps: mark it as fading, set alpha to 0 after fadeSeconds, then hide
// it one loop turn later. The last step looks at alpha again, so a toast shown in between, which
// set it back to 1, stays visible.
void PinloomToastHUD::dismiss() {
    scene_.fading = true;
    const uint64_t showing = showings_;
    changed();
    loop_.postAfter(fadeSeconds, [self = std::weak_ptr<PinloomToastHUD*>(self_), showing, &loop = loop_] {
        const auto owner = self.lock();
        if (!owner || !*owner) return;
        auto& toast = **owner;
        // A toast shown during the fade put the alpha back to 1 and stops the fade.
        if (toast.showings_ == showing) {
            toast.scene_.alpha = 0;
            toast.scene_.fading = false;
        }
        loop.post([self] {
            const auto later = self.lock();
            if (!later || !*later) return;
            auto& t = **later;
            if (t.scene_.alpha <= 0.01) {
                t.scene_.visible = false;
                t.changed();
            }
        });
    });
}

// Screen y grows upwards, so below the caret means a smaller y: a caret at y 500 puts a toast 34
// high at 500 - 34 - 8 = 458.
Point PinloomToastHUD::origin(const std::optional<Rect>& near, const std::optional<Rect>& avoiding, Size size,
                              const ScreenLayout& screens) {
    const double w = size.width, h = size.height;
    const bool hasCaret = near && !near->isZero();
    const Point reference = hasCaret ? Point{near->x, near->y} : screens.mouse;
    const Screen* screen = screens.screenContaining(reference);
    if (!screen) screen = screens.mainScreen();
    if (!screen && !screens.screens.empty()) screen = &screens.screens.front();
    const Rect v = screen ? screen->visibleFrame : ScreenLayout::fallbackFrame;

    Point p;
    if (hasCaret) {
        p = {near->minX(), near->minY() - h - 8};
        if (p.y < v.minY() + 8) p.y = near->maxY() + 8;
    } else {
        p = {v.midX() - w / 2, v.maxY() - h - 48};
    }
    // The outer max applies the left and lower margins last, so they win when the toast is larger
    // than the screen.
    p.x = std::max(v.minX() + 10, std::min(p.x, v.maxX() - w - 10));
    p.y = std::max(v.minY() + 10, std::min(p.y, v.maxY() - h - 10));

    if (avoiding && near && Rect{p.x, p.y, w, h}.intersects(*avoiding)) {
        // A zero caret is left out of the union, which it would otherwise stretch to the screen's
        // origin. The places are tried above, below, right and left; if none fits inside the
        // margins, the clamped place stays although it overlaps.
        const Rect a = near->isZero() ? *avoiding : avoiding->united(*near);
        const Rect inner = v.insetBy(10, 10);
        const Point tries[] = {
            {p.x, a.maxY() + 8}, {p.x, a.minY() - h - 8}, {a.maxX() + 8, p.y}, {a.minX() - w - 8, p.y}};
        for (const Point& t : tries)
            if (inner.containsRect({t.x, t.y, w, h})) return t;
    }
    return p;
}

}  // namespace pinloom::panels
