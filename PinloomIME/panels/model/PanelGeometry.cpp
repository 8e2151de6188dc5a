/*
 * Locates the screen that holds a point or is the main one, spans two rectangles with one, and
 * joins the texts of runs. The screen lookups return null when nothing matches; otherwise the
 * pointer lives inside the layout's own vector.
 */
#include "PinloomIME/panels/model/PanelGeometry.h"

#include <algorithm>

namespace pinloom::panels {

Rect Rect::united(const Rect& r) const {
    const double left = std::min(x, r.x), bottom = std::min(y, r.y);
    const double right = std::max(maxX(), r.maxX()), top = std::max(maxY(), r.maxY());
    return {left, bottom, right - left, top - bottom};
}

const Screen* ScreenLayout::screenContaining(Point p) const {
    for (const auto& screen : screens)
        if (screen.frame.contains(p)) return &screen;
    return nullptr;
}

const Screen* ScreenLayout::mainScreen() const {
    if (mainIndex && *mainIndex < screens.size()) return &screens[*mainIndex];
    return nullptr;
}

std::string AttributedText::plainText() const {
    std::string out;
    for (const auto& run : runs) out += run.text;
    return out;
}

}  // namespace pinloom::panels
