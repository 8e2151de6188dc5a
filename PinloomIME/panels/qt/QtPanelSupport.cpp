/*
 * Turns the panel models' colours, fonts, text runs and screen rectangles into their Qt forms, and
 * sets up and stacks the panel windows. Measuring and drawing take their fonts from one cache, so
 * the sizes a model computes match what is painted. Screen positions are converted between y up
 * and y down at the bottom edge of the primary screen. The caches are plain statics without locks,
 * so calls have to stay on one thread.
 */
#include "PinloomIME/panels/qt/QtPanelSupport.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextLine>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace pinloom::panels::qt {

namespace {

// The dynamic property that holds a window's level. orderFront() sets it, and leaves windows
// without it alone.
constexpr const char* levelProperty = "pinloomWindowLevel";

// The family of the loaded Han font, empty until loadCandidateHanFont() succeeds. Font building
// and the cache key both depend on it.
QString& hanFamily() {
    static QString family;
    return family;
}

// The panels' sizes are in points of a 1x screen; Qt sizes fonts in points of the screen's DPI.
double pointScale() {
    // Worked out on the first call and then kept. At 96 dpi it is 72 / 96 = 0.75, so a size of 16
    // becomes 12 points, which Qt draws 16 pixels high. Without a screen 96 dpi is assumed.
    static const double scale = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        return dpi > 0 ? 72.0 / dpi : 0.75;
    }();
    return scale;
}

}  // namespace

QString toQString(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QColor paletteColor(const Color& color) {
    QColor c;
    switch (color.token) {
        case ColorToken::clear: c = QColor(0, 0, 0, 0); break;
        case ColorToken::label: c = QColor(0x1d, 0x1d, 0x1f); break;
        case ColorToken::secondaryLabel: c = QColor(0x6e, 0x6e, 0x73); break;
        case ColorToken::quaternaryLabel: c = QColor(0, 0, 0, 0x2e); break;
        case ColorToken::controlAccent: c = QColor(0x00, 0x7a, 0xff); break;
        case ColorToken::separator: c = QColor(0, 0, 0, 0x33); break;
        case ColorToken::alternateSelectedControlText: c = QColor(0xff, 0xff, 0xff); break;
        case ColorToken::selectedContentBackground: c = QColor(0x00, 0x63, 0xe1); break;
        case ColorToken::systemRed: c = QColor(0xff, 0x3b, 0x30); break;
        case ColorToken::systemGreen: c = QColor(0x28, 0xcd, 0x41); break;
        case ColorToken::systemBlue: c = QColor(0x00, 0x7a, 0xff); break;
        case ColorToken::systemOrange: c = QColor(0xff, 0x95, 0x00); break;
    }
    // The caller's alpha scales the token's own instead of replacing it: quaternaryLabel has 0x2e,
    // about 0.18, so an alpha of 0.5 leaves about 0.09. Values outside 0 to 1 are clamped first.
    c.setAlphaF(float(c.alphaF() * std::clamp(color.alpha, 0.0, 1.0)));
    return c;
}

bool PanelFonts::loadCandidateHanFont(const std::string& path) {
    // With an error code a path that cannot be examined gives false here rather than an exception.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    const int id = QFontDatabase::addApplicationFont(toQString(path));
    if (id < 0) return false;
    const auto families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) return false;
    // The family name comes from the font file itself, and it is this name, not the path, that
    // buildFont() can ask for.
    hanFamily() = families.front();
    return true;
}

bool PanelFonts::candidateHanFontLoaded() { return !hanFamily().isEmpty(); }

bool PanelFonts::familyExists(const std::string& family) {
    return QFontDatabase::families().contains(toQString(family), Qt::CaseInsensitive);
}

namespace {

// The advances of the texts measured in one font. Bounded in two generations: when the current one
// is full it becomes the previous one, and a text found there moves back, so the texts of the last
// keys stay measured while an old page's are dropped.
class AdvanceCache {
public:
    // The limit of one generation, so a font keeps at most 4096 entries in its two maps.
    static constexpr size_t generationSize = 2048;

    std::optional<double> find(const std::string& text) {
        if (const auto found = current_.find(text); found != current_.end()) return found->second;
        const auto old = previous_.find(text);
        if (old == previous_.end()) return std::nullopt;
        // The value is copied out before insert(), which may replace previous_ and leave `old`
        // pointing at nothing.
        const double advance = old->second;
        insert(text, advance);
        return advance;
    }
    void insert(const std::string& text, double advance) {
        if (current_.size() >= generationSize) {
            previous_ = std::move(current_);
            // A map that was moved from is valid but has no promised content, so it is emptied
            // explicitly.
            current_.clear();
        }
        current_.emplace(text, advance);
    }
    // A text taken back from the previous generation also stays there, so it can count twice until
    // that generation is dropped.
    size_t size() const { return current_.size() + previous_.size(); }

private:
    std::unordered_map<std::string, double> current_, previous_;
};

// A font with the metrics made from it and the advances measured by those metrics. The three
// belong together: advances from another font would give wrong widths.
struct CachedFont {
    QFont font;
    QFontMetricsF metrics;
    AdvanceCache advances;

    double advance(const std::string& text) {
        if (const auto known = advances.find(text)) return *known;
        const double measured = metrics.horizontalAdvance(toQString(text));
        advances.insert(text, measured);
        return measured;
    }
};

// The key holds family, size, weight, monospaced digits, monospaced and whether the Han font is
// used, in the order cachedFont() fills it.
std::map<std::tuple<std::string, double, int, bool, bool, bool>, CachedFont>& fontCache() {
    static std::map<std::tuple<std::string, double, int, bool, bool, bool>, CachedFont> cache;
    return cache;
}

QFont buildFont(const FontSpec& spec) {
    QStringList families;
    // The order is the priority: Qt looks for a glyph in the first family and moves on to the next
    // where it is missing. The loaded Han font therefore wins over the requested family when the
    // spec asks for the fallback.
    if (spec.hanFallback && !hanFamily().isEmpty()) families << hanFamily();
    if (spec.family) families << toQString(*spec.family);
    families << (spec.monospaced ? QStringLiteral("Noto Sans Mono CJK SC") : QStringLiteral("Noto Sans CJK SC"));
    // Emoji candidates draw in colour rather than as empty boxes.
    families << QStringLiteral("Noto Color Emoji") << QStringLiteral("DejaVu Sans");
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(spec.size * pointScale());
    switch (spec.weight) {
        case FontWeight::regular: font.setWeight(QFont::Normal); break;
        case FontWeight::medium: font.setWeight(QFont::Medium); break;
        case FontWeight::semibold: font.setWeight(QFont::DemiBold); break;
    }
    if (spec.monospaced) font.setStyleHint(QFont::Monospace);
    return font;
}

// Every key lays out dozens of runs in a handful of fonts: each is built once.
CachedFont& cachedFont(const FontSpec& spec) {
    using Key = std::tuple<std::string, double, int, bool, bool, bool>;
    auto& cache = fontCache();
    // The key records whether the Han font is really used, not just asked for. A font built before
    // the Han font was loaded has false here, so after loading the same spec misses the cache and
    // is built anew.
    const bool fallback = spec.hanFallback && !hanFamily().isEmpty();
    const Key key{spec.family.value_or(std::string()),
                  spec.size,
                  int(spec.weight),
                  spec.monospacedDigits,
                  spec.monospaced,
                  fallback};
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    // Clearing ends the life of every CachedFont handed out before. A caller must be done with one
    // reference before it asks for the next font, as naturalSize() is within each run.
    if (cache.size() >= 256) cache.clear();
    QFont font = buildFont(spec);
    return cache.emplace(key, CachedFont{font, QFontMetricsF(font), {}}).first->second;
}

}  // namespace

QFont PanelFonts::font(const FontSpec& spec) { return cachedFont(spec).font; }

// Joins the runs into one string, with a format range for each run's font and colour, and breaks
// it into positioned lines. The layout is left ready to draw, and the total height is returned. A
// width of zero or less means no wrapping.
double layoutText(QTextLayout& layout, const AttributedText& text, double width) {
    QString all;
    QList<QTextLayout::FormatRange> formats;
    for (const auto& run : text.runs) {
        QTextLayout::FormatRange range;
        // Ranges count UTF-16 units of the joined string, not bytes of the run: "a中" is 4 bytes
        // but has length 2. That is why the part is converted before its length is taken.
        range.start = int(all.size());
        const QString part = toQString(run.text);
        range.length = int(part.size());
        range.format.setFont(PanelFonts::font(run.font));
        range.format.setForeground(paletteColor(run.color));
        formats << range;
        all += part;
    }
    layout.setText(all);
    // The layout's base font is that of the first run; a text without runs falls back to the
    // default spec.
    layout.setFont(PanelFonts::font(text.runs.empty() ? FontSpec{} : text.runs.front().font));
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(width > 0 ? (text.breaksBetweenCharacters ? QTextOption::WrapAnywhere
                                                                 : QTextOption::WrapAtWordBoundaryOrAnywhere)
                                 : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    bool first = true;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        const double indent = first ? 0 : text.headIndent;
        // Unwrapped text still needs a line width before the line has a height.
        line.setLineWidth(width > 0 ? std::max(1.0, width - indent) : 1e6);
        line.setPosition(QPointF(indent, y));
        y += line.height();
        first = false;
    }
    layout.endLayout();
    return y;
}

// Adds up the cached advances of the runs as if they stood on one line. A text without runs
// measures zero by zero.
Size QtTextMeasurer::naturalSize(const AttributedText& text) const {
    // Run by run: one line needs no layout of its own.
    double width = 0, ascent = 0, descent = 0;
    // Every key measures the same few texts again: each font keeps the advances it measured.
    for (const auto& run : text.runs) {
        CachedFont& font = cachedFont(run.font);
        width += font.advance(run.text);
        // The runs share a baseline, so the largest ascent and the largest descent are found
        // separately. Runs of 10 + 3 and 8 + 4 need a height of 14, more than either has alone.
        ascent = std::max(ascent, font.metrics.ascent());
        descent = std::max(descent, font.metrics.descent());
    }
    return {width, ascent + descent};
}

size_t QtTextMeasurer::cachedAdvanceCount() {
    size_t count = 0;
    for (const auto& [key, font] : fontCache()) count += font.advances.size();
    return count;
}

double QtTextMeasurer::wrappedHeight(const AttributedText& text, double width) const {
    const Size line = naturalSize(text);
    // Text that fits on its line is one line high; only longer text is laid out and wrapped.
    if (line.width <= width - 0.5) return line.height;
    QTextLayout layout;
    // The width is kept at 1 or more, because layoutText() takes zero or less as a request not to
    // wrap.
    return layoutText(layout, text, std::max(width, 1.0));
}

namespace {

// The line where both coordinate systems meet: y counts up from here in the models and down from
// the top in Qt. Without a screen 900 stands in for it.
double primaryBottom() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().y() + primary->geometry().height() : 900;
}

}  // namespace

QRect toQtScreen(const Rect& rect) {
    // Qt wants the top edge. With the primary screen's bottom at 1080, a rectangle at y 100 with
    // height 40 has its top at 140, which becomes 1080 - 140 = 940.
    const double top = primaryBottom() - rect.maxY();
    return QRect(int(std::lround(rect.x)), int(std::lround(top)), int(std::lround(rect.width)),
                 int(std::lround(rect.height)));
}

Rect fromQtScreen(const QRect& rect) {
    // The reverse of toQtScreen(): top 940 and height 40 give 1080 - 980 = 100. The bottom is y +
    // height, since QRect::bottom() is one less than that.
    return {double(rect.x()), primaryBottom() - (rect.y() + rect.height()), double(rect.width()),
            double(rect.height())};
}

ScreenLayout QtScreenSource::screens() const {
    ScreenLayout layout;
    const auto screens = QGuiApplication::screens();
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        layout.screens.push_back({fromQtScreen(screens[i]->geometry()), fromQtScreen(screens[i]->availableGeometry())});
        // The index counts in the order of the list just filled, so it has to be taken in the same
        // loop.
        if (screens[i] == primary) layout.mainIndex = size_t(i);
    }
    return layout;
}

Point QtScreenSource::mouse() const {
    const QPoint mouse = QCursor::pos();
    return {double(mouse.x()), primaryBottom() - mouse.y()};
}

ScreenLayout QtScreenSource::current() const {
    ScreenLayout layout = screens();
    layout.mouse = mouse();
    return layout;
}

bool windowSystemComposites() {
    // Only X11 is asked; other platforms are taken to composite. On X11 a compositing manager owns
    // a selection named after the screen, so whether that selection has an owner is the answer.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    // A connection of its own, kept for the process: the question is asked on every show.
    struct Connection {
        xcb_connection_t* connection = nullptr;
        xcb_atom_t selection = XCB_ATOM_NONE;
        Connection() {
            // xcb_connect() fills in the display's default screen number, so screen 0 leads to the
            // name _NET_WM_CM_S0.
            int screen = 0;
            connection = xcb_connect(nullptr, &screen);
            // A failed connection is still an object, not null, and has to be disconnected like
            // any other. The selection stays XCB_ATOM_NONE, which makes the function answer false.
            if (xcb_connection_has_error(connection)) return;
            const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
            // The 0 asks the server to create the atom if it does not exist yet, so the stored
            // atom also serves for a compositor that starts later.
            if (auto* reply = xcb_intern_atom_reply(
                    connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr)) {
                selection = reply->atom;
                std::free(reply);
            }
        }
        ~Connection() { xcb_disconnect(connection); }
    };
    // The connection and the atom are kept, but the owner is asked for on every call, so a
    // compositor that starts or stops is noticed.
    static Connection x;
    if (x.selection == XCB_ATOM_NONE || xcb_connection_has_error(x.connection)) return false;
    auto* owner =
        xcb_get_selection_owner_reply(x.connection, xcb_get_selection_owner(x.connection, x.selection), nullptr);
    // No reply counts as no compositor, and freeing a null reply does nothing.
    const bool composited = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return composited;
}

// Without compositing the area outside a rounded corner cannot be transparent, so the corners
// become square.
double panelCornerRadius(double radius) { return windowSystemComposites() ? radius : 0; }

// Bypassing the window manager leaves the panel without anyone to place, focus or stack it, which
// is why the geometry is set by the callers and the stacking by orderFront().
void makeFloatingPanel(QWidget& window, bool ignoresMouse) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint;
    if (ignoresMouse) flags |= Qt::WindowTransparentForInput;
    window.setWindowFlags(flags);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    // The attribute has to be there before the window is first shown, as the native window is
    // created with or without an alpha channel.
    window.setAttribute(Qt::WA_TranslucentBackground);
    // Set either way rather than only when true, so that a later call with false undoes an earlier
    // one.
    window.setAttribute(Qt::WA_TransparentForMouseEvents, ignoresMouse);
    window.setWindowFlag(Qt::WindowTransparentForInput, ignoresMouse);
    window.setFocusPolicy(Qt::NoFocus);
}

// Shows the window above those of its own level and below any higher one. raise() alone would put
// it on top of everything, so the visible higher panels are raised again after it.
void orderFront(QWidget& window, int level) {
    window.setProperty(levelProperty, level);
    if (!window.isVisible()) window.show();
    // Without a window system (offscreen) there is no stacking to change.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    window.raise();
    std::vector<std::pair<int, QWidget*>> above;
    for (QWidget* other : QApplication::topLevelWidgets()) {
        const QVariant otherLevel = other->property(levelProperty);
        // Windows of the same level are not raised again, so of two equals the one ordered last is
        // in front.
        if (other != &window && other->isVisible() && otherLevel.isValid() && otherLevel.toInt() > level)
            above.emplace_back(otherLevel.toInt(), other);
    }
    // Lowest first, since the last one raised ends on top: ordering a window of level 5 while 10
    // and 8 are visible raises 5, then 8, then 10.
    std::stable_sort(above.begin(), above.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [otherLevel, other] : above) other->raise();
}

// grab() renders the widget and its children into a pixmap instead of copying the screen, so
// windows above it do not appear. The result is false when the file cannot be written.
bool writeScreenshot(QWidget& widget, const std::string& path) { return widget.grab().save(toQString(path), "PNG"); }

}  // namespace pinloom::panels::qt
