// The fonts, colours and small pieces the settings tabs share: headline and caption fonts, the
// secondary, green, orange and blue label colours, dividers, bold group boxes, and symbols drawn from
// the icon theme with a text stand-in where the theme has none. Main thread only.
#pragma once

#include "PinloomIME/settings/learning/VoiceLearningTabTexts.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <string_view>

namespace pinloom::settings::tabstyle {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

enum class TextStyle { body, bodyMedium, headline, caption, captionSemibold, captionMedium, caption2, caption2Mono };
void applyStyle(QWidget* widget, TextStyle style);
QColor toneColour(LabelTone tone);
void setTone(QWidget* widget, LabelTone tone);

QLabel* label(std::string_view text, TextStyle style, std::optional<LabelTone> tone = std::nullopt,
              QWidget* parent = nullptr);
QFrame* divider(QWidget* parent = nullptr);

// A group box whose title (now or set later) is bold; its contents keep the normal weight only
// through `plainChildren`.
QGroupBox* boldGroupBox(const QString& title);
void plainChildren(QWidget* content);

// A symbol ("arrow.right", "arrow.clockwise", "trash", "pin", "pin.fill", "mic.slash") as an icon of
// the theme, or as a text stand-in when the theme has none.
void setSymbol(QLabel* label, std::string_view name);
void setSymbol(QAbstractButton* button, std::string_view name);

}  // namespace pinloom::settings::tabstyle
