// Typing with the input method in the program's own windows (the settings window's fields). These
// windows are no clients of the desktop's input method: that would send their keys through the bus
// back to this very process. Instead an event filter on the application hands the keys of a focused
// line edit to an engine host of its own in this process, over a text client on that line edit, and
// the preedit and the commits come back to it as QInputMethodEvents. A password field is left alone,
// as a secure field is everywhere. Main (GUI) thread only; a QApplication must exist.
#pragma once

#include "PinloomIME/imk/Server.h"
#include "platform/MainLoop.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>

#include <memory>

namespace pinloom::ibus {
class IBusEngineHost;
}

namespace pinloom::panels::qt {

class QtOwnFieldInput final : public QObject {
public:
    QtOwnFieldInput(imk::Server& server, platform::MainLoop& loop, double screenHeight);
    ~QtOwnFieldInput() override;

    // The line edit whose keys go to the input method now, if any.
    QLineEdit* field() const { return field_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class FieldCalls;
    void focus(QLineEdit* field);
    void unfocus();
    // Tells the host what the field holds around its caret and where the caret is on the screen.
    void describeField();

    std::unique_ptr<FieldCalls> calls_;
    std::unique_ptr<ibus::IBusEngineHost> host_;
    QPointer<QLineEdit> field_;
};

}  // namespace pinloom::panels::qt
