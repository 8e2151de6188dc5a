#include "PinloomIME/panels/qt/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace pinloom::panels::qt {

QtPasteboard::QtPasteboard() {
    watch_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] { ++changeCount_; });
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(watch_); }

std::optional<std::string> QtPasteboard::string() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void QtPasteboard::setString(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

}  // namespace pinloom::panels::qt
