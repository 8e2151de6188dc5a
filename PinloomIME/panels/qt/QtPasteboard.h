// The desktop's general clipboard through Qt, for the services that read or write it (the recovered
// dictation's copy button). Main (GUI) thread only; a QApplication must exist.
#pragma once

#include "platform/HostServices.h"

#include <QMetaObject>

#include <optional>
#include <string>

namespace pinloom::panels::qt {

class QtPasteboard final : public platform::Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    int64_t changeCount() const override { return changeCount_; }
    std::optional<std::string> string() const override;
    void setString(const std::string& text) override;

private:
    int64_t changeCount_ = 0;
    QMetaObject::Connection watch_;
    // The text as last read, and the change count it was read at: another application's clipboard
    // is read over the display connection, so it is read once per change.
    mutable std::optional<std::string> text_;
    mutable int64_t textReadAt_ = -1;
};

}  // namespace pinloom::panels::qt
