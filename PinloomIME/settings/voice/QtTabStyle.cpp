/*
 * Supplies the shared look of the settings tabs: text styles, label tones and named symbols.
 * Styles are computed from the font a widget already has, tones are fixed colours written into its
 * palette, and symbols are looked up in a table that pairs a theme icon with a text fallback.
 * label() combines the first two, and boldGroupBox() is meant to be used with plainChildren(),
 * which undoes the bold for the content.
 */
#include "PinloomIME/settings/voice/QtTabStyle.h"

#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QStyle>

namespace pinloom::settings::tabstyle {
namespace {

// An empty icon means no theme icon is tried. It must not be null, because setSymbol() reads its
// first character.
struct SymbolChoice {
    std::string_view name;
    const char* icon;
    const char* text;
};
constexpr SymbolChoice kSymbols[] = {
    {"arrow.right", "go-next-symbolic", "→"},
    {"arrow.clockwise", "view-refresh-symbolic", "⟳"},
    {"trash", "user-trash-symbolic", "✕"},
    // The theme draws pinned and unpinned alike, so the pin keeps its text form.
    {"pin", "", "☆"},
    {"pin.fill", "", "★"},
    {"mic.slash", "microphone-disabled-symbolic", "⊘"},
};

// Returns a pointer into the static table, or null for an unknown name, in which case both
// setSymbol() functions leave the widget as it was.
const SymbolChoice* choice(std::string_view name) {
    for (const auto& entry : kSymbols)
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace

// Sizes are relative to the current font, so apply a style once per widget: caption turns 10 pt
// into 9, and a second call would give 8.
void applyStyle(QWidget* widget, TextStyle style) {
    QFont font = widget->font();
    // A font sized in pixels reports -1 points; 10 then serves as the base.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    switch (style) {
        case TextStyle::body: break;
        case TextStyle::bodyMedium: font.setWeight(QFont::Medium); break;
        case TextStyle::headline:
            font.setPointSizeF(base + 1);
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::caption: font.setPointSizeF(base - 1); break;
        case TextStyle::captionSemibold:
            font.setPointSizeF(base - 1);
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::captionMedium:
            font.setPointSizeF(base - 1);
            font.setWeight(QFont::Medium);
            break;
        case TextStyle::caption2: font.setPointSizeF(base - 2); break;
        case TextStyle::caption2Mono:
            font.setPointSizeF(base - 2);
            font.setFamilies({"Noto Sans Mono CJK SC", "monospace"});
            font.setStyleHint(QFont::Monospace);
            break;
    }
    widget->setFont(font);
}

QColor toneColour(LabelTone tone) {
    switch (tone) {
        case LabelTone::secondary: return QColor(0x6e, 0x6e, 0x73);
        case LabelTone::green: return QColor(0x24, 0x8a, 0x3d);
        case LabelTone::orange: return QColor(0xc9, 0x6a, 0x00);
        case LabelTone::blue: return QColor(0x0a, 0x64, 0xd6);
    }
    return {};
}

void setTone(QWidget* widget, LabelTone tone) {
    QPalette palette = widget->palette();
    // Widgets draw their text with different roles: labels use WindowText, buttons ButtonText and
    // entry fields Text. Setting all three lets one function serve them all.
    palette.setColor(QPalette::WindowText, toneColour(tone));
    palette.setColor(QPalette::ButtonText, toneColour(tone));
    palette.setColor(QPalette::Text, toneColour(tone));
    widget->setPalette(palette);
}

// Without a tone the inherited palette stays. With a null parent, the caller owns the label until
// a layout or parent takes it.
QLabel* label(std::string_view text, TextStyle style, std::optional<LabelTone> tone, QWidget* parent) {
    auto* result = new QLabel(qs(text), parent);
    applyStyle(result, style);
    if (tone) setTone(result, *tone);
    return result;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void setSymbol(QLabel* label, std::string_view name) {
    const auto* entry = choice(name);
    if (!entry) return;
    if (*entry->icon && QIcon::hasThemeIcon(entry->icon)) {
        // The icon is as tall as a line of the label's text at this moment, so apply the text
        // style first; a later font change does not resize it.
        const int side = label->fontMetrics().height();
        label->setPixmap(QIcon::fromTheme(entry->icon).pixmap(side, side));
    } else {
        label->setText(QString::fromUtf8(entry->text));
    }
    label->setAccessibleName(qs(name));
}

void setSymbol(QAbstractButton* button, std::string_view name) {
    const auto* entry = choice(name);
    if (!entry) return;
    if (*entry->icon && QIcon::hasThemeIcon(entry->icon)) {
        button->setIcon(QIcon::fromTheme(entry->icon));
        // A button can show icon and text together, so each branch clears or replaces both;
        // otherwise a changed symbol would leave part of the old one.
        button->setText({});
    } else if (name == "trash" || name == "arrow.clockwise") {
        // The style's own pictures match the other lists of the window.
        button->setIcon(
            button->style()->standardIcon(name == "trash" ? QStyle::SP_TrashIcon : QStyle::SP_BrowserReload));
        button->setText({});
    } else {
        button->setIcon({});
        button->setText(QString::fromUtf8(entry->text));
    }
    button->setAccessibleName(qs(name));
}

QGroupBox* boldGroupBox(const QString& title) {
    auto* box = new QGroupBox(title);
    QFont font = box->font();
    // Child widgets inherit this font, so the bold reaches the content as well as the title.
    font.setBold(true);
    box->setFont(font);
    return box;
}

void plainChildren(QWidget* content) {
    QFont font = content->font();
    // Sets the weight explicitly even if it is already normal: an explicit attribute wins over the
    // one inherited from the group box, and the content's own children inherit it in turn.
    font.setBold(false);
    content->setFont(font);
}

}  // namespace pinloom::settings::tabstyle
