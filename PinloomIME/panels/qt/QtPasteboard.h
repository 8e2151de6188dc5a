// The desktop's general clipboard through Qt, for the services that read or write it (the recovered
// dictation's copy button). Main (GUI) thread only; a QApplication must exist.
#pragma once

#include "platform/HostServices.h"

#include <QMetaObject>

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
};

}  // namespace pinloom::panels::qt
