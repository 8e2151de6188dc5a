// What the Qt views of the panels share: the text measurer over Qt's fonts (with the candidate Han
// font from the application's resources first in the cascade where a text needs it), the screens as
// Qt reports them turned into the panels' upward screen coordinates, the one palette the colour
// tokens map to, and frameless windows that float above others without ever taking focus.
// Main (GUI) thread only; a QApplication must exist.
#pragma once

#include "PinloomIME/panels/model/PanelGeometry.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <optional>
#include <string>

namespace pinloom::panels::qt {

// The shade of every colour token.
QColor paletteColor(const Color& color);
QString toQString(const std::string& text);

// Fonts: the system's CJK family unless a family is given; the candidate Han font first when asked.
class PanelFonts {
public:
    // Loads the candidate Han font file for this process (not installed for the system); false when
    // the file is missing or holds no font.
    static bool loadCandidateHanFont(const std::string& path);
    static bool candidateHanFontLoaded();
    static QFont font(const FontSpec& spec);
    static bool familyExists(const std::string& family);
};

class QtTextMeasurer final : public TextMeasurer {
public:
    Size naturalSize(const AttributedText& text) const override;
    double wrappedHeight(const AttributedText& text, double width) const override;
    // How many measured advances the fonts keep (bounded however many texts were measured).
    static size_t cachedAdvanceCount();
};

// Lays `text` out into `layout` for drawing at `width` (no wrapping when width <= 0); returns the height.
double layoutText(QTextLayout& layout, const AttributedText& text, double width);

// The screens of the running Qt application.
class QtScreenSource final : public ScreenSource {
public:
    ScreenLayout current() const override;
    ScreenLayout screens() const override;
    // Asks the display server.
    Point mouse() const override;
};

// Between the panels' screen coordinates (y up from the bottom of the primary screen) and Qt's
// (y down from the top).
QRect toQtScreen(const Rect& rect);
Rect fromQtScreen(const QRect& rect);

// Makes `window` a frameless floating panel that shows without activating and never takes focus.
void makeFloatingPanel(QWidget& window, bool ignoresMouse);
// Shows `window` without activating it and stacks the panels by level: every shown panel of a
// higher level stays above it (the toast over the candidate panel).
void orderFront(QWidget& window, int level);

// Whether the window system composites translucent windows: on X11 while a compositing manager holds
// the screen's `_NET_WM_CM_S<n>` selection, always elsewhere (Wayland, offscreen). Without one a
// panel's transparent corners show black, so panels draw square.
bool windowSystemComposites();
// The corner radius a panel draws with: `radius` where the window system composites, else none.
double panelCornerRadius(double radius);

// Writes what `widget` draws as a PNG; false when it could not be written.
bool writeScreenshot(QWidget& widget, const std::string& path);

}  // namespace pinloom::panels::qt
