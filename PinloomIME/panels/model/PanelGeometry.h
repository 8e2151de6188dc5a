// The vocabulary every panel model shares: points, sizes and rectangles, the screens the panels may
// stand on, fonts and colours named by role, attributed text, and the text measurer that the models
// ask for the sizes of their texts. Window placement uses screen coordinates with y growing upwards
// from the bottom of the first screen; panel contents use flipped coordinates (y grows downwards from
// the panel's top). The Qt views convert to their own space; tests hand in fixed measurers and screens.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pinloom::panels {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool isZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }
    // Closed on the lower edges, open on the upper ones, as a screen's frame holds a point.
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool containsRect(const Rect& r) const { return r.x >= x && r.y >= y && r.maxX() <= maxX() && r.maxY() <= maxY(); }
    // Rectangles that only touch do not intersect.
    bool intersects(const Rect& r) const {
        return width > 0 && height > 0 && r.width > 0 && r.height > 0 && r.x < maxX() && x < r.maxX() && r.y < maxY() &&
               y < r.maxY();
    }
    Rect united(const Rect& r) const;
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    bool operator==(const Rect&) const = default;
};

// One display: its whole frame and the part windows may use (without panels and docks).
struct Screen {
    Rect frame;
    Rect visibleFrame;
    bool operator==(const Screen&) const = default;
};

// The displays in the system's order, which of them is the main one, and where the mouse is.
struct ScreenLayout {
    std::vector<Screen> screens;
    std::optional<size_t> mainIndex;
    Point mouse;

    // The visible frame used when there is no screen at all.
    static constexpr Rect fallbackFrame{0, 0, 1440, 900};
    const Screen* screenContaining(Point p) const;
    const Screen* mainScreen() const;
};

// The screens as the host sees them now; the models ask on every placement.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The screens and the mouse.
    virtual ScreenLayout current() const = 0;
    // The screens alone (`mouse` may be left at the origin), and the mouse alone: where finding the
    // mouse costs the host a round trip to the display server, a placement asks for it only when it
    // needs it.
    virtual ScreenLayout screens() const { return current(); }
    virtual Point mouse() const { return current().mouse; }
};

// Colours by role; the views map each to one shade of one palette.
enum class ColorToken {
    clear,
    label,
    secondaryLabel,
    quaternaryLabel,
    controlAccent,
    separator,
    alternateSelectedControlText,
    selectedContentBackground,
    systemRed,
    systemGreen,
    systemBlue,
    systemOrange,
};

struct Color {
    ColorToken token = ColorToken::clear;
    double alpha = 1;
    bool operator==(const Color&) const = default;
};

enum class FontWeight { regular, medium, semibold };

struct FontSpec {
    // Absent: the system's font.
    std::optional<std::string> family;
    double size = 13;
    FontWeight weight = FontWeight::regular;
    bool monospacedDigits = false;
    bool monospaced = false;
    // The candidate Han font stands first in the cascade (for supplementary-plane ideographs).
    bool hanFallback = false;
    bool operator==(const FontSpec&) const = default;
};

struct TextRun {
    std::string text;
    FontSpec font;
    Color color;

    TextRun() = default;
    TextRun(std::string text, FontSpec font, Color color = {ColorToken::label})
        : text(std::move(text)), font(std::move(font)), color(color) {}
    bool operator==(const TextRun&) const = default;
};

// Text of several runs. `breaksBetweenCharacters` wraps at any character; lines after the first are
// indented by `headIndent`.
struct AttributedText {
    std::vector<TextRun> runs;
    bool breaksBetweenCharacters = false;
    double headIndent = 0;

    std::string plainText() const;
    bool operator==(const AttributedText&) const = default;
};

// Sizes of texts as the drawing will lay them out.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The width and height of the text on one line.
    virtual Size naturalSize(const AttributedText& text) const = 0;
    // The height of the text wrapped to `width` (its own wrapping rule and indent).
    virtual double wrappedHeight(const AttributedText& text, double width) const = 0;

    double naturalWidth(const TextRun& run) const { return naturalSize({{run}}).width; }
};

// Window levels: the candidate panel floats at the pop-up menu level, the caret panels at the status
// level; a toast over a visible candidate panel goes one above it.
namespace WindowLevel {
inline constexpr int status = 25;
inline constexpr int popUpMenu = 101;
}  // namespace WindowLevel

}  // namespace pinloom::panels
