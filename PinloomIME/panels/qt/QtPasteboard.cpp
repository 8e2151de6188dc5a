/*
 * Counts the clipboard's change signals and uses that count to tell when the kept text must be
 * read again.
 */
#include "PinloomIME/panels/qt/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pinloom::panels::qt {

QtPasteboard::QtPasteboard() {
    watch_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] { ++changeCount_; });
}

// The slot captures this object, so the connection must end before the counter goes.
QtPasteboard::~QtPasteboard() { QObject::disconnect(watch_); }

std::optional<std::string> QtPasteboard::string() const {
    // The stamp starts at -1 and the count at 0, so the first call reads the clipboard.
    if (textReadAt_ == changeCount_) return text_;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    text_ = data && data->hasText() ? std::optional(data->text().toStdString()) : std::nullopt;
    textReadAt_ = changeCount_;
    return text_;
}

void QtPasteboard::setString(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

}  // namespace pinloom::panels::qt
