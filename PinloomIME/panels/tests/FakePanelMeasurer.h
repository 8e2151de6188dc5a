// A measurer with round numbers: an ideograph (or any character beyond U+2E80) is as wide as its
// font's size, any other character half as wide; a line is 1.25 × the largest size high; wrapping
// fills lines character by character. Fixed screens to go with it.
#pragma once

#include "PinloomIME/panels/model/PanelGeometry.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>

namespace pinloom::panels::testing {

class FakeMeasurer final : public TextMeasurer {
public:
    static double charWidth(char32_t c, double size) { return c >= 0x2E80 ? size : size / 2; }

    Size naturalSize(const AttributedText& text) const override {
        double width = 0, size = 0;
        for (const auto& run : text.runs) {
            for (const char32_t c : unicode::scalars(run.text)) width += charWidth(c, run.font.size);
            size = std::max(size, run.font.size);
        }
        return {width, size * 1.25};
    }
    double wrappedHeight(const AttributedText& text, double width) const override {
        double x = 0, size = 0;
        int lines = 1;
        for (const auto& run : text.runs) {
            size = std::max(size, run.font.size);
            for (const char32_t c : unicode::scalars(run.text)) {
                const double w = charWidth(c, run.font.size);
                const double room = lines == 1 ? width : width - text.headIndent;
                if (x + w > room && x > 0) {
                    ++lines;
                    x = 0;
                }
                x += w;
            }
        }
        return lines * size * 1.25;
    }
};

class FixedScreens final : public ScreenSource {
public:
    ScreenLayout layout;
    // How often the mouse was asked for (alone or with the screens), each a question the desktop
    // host puts to the display server.
    mutable int mouseQueries = 0;
    ScreenLayout current() const override {
        ++mouseQueries;
        return layout;
    }
    ScreenLayout screens() const override {
        ScreenLayout screens = layout;
        screens.mouse = {};
        return screens;
    }
    Point mouse() const override {
        ++mouseQueries;
        return layout.mouse;
    }
    static FixedScreens one(Rect frame, Rect visible) {
        FixedScreens s;
        s.layout.screens = {{frame, visible}};
        s.layout.mainIndex = 0;
        return s;
    }
};

}  // namespace pinloom::panels::testing
