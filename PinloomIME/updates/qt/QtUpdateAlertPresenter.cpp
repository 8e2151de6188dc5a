/*
 * Shows an update alert as a message box without blocking and reports one answer through a
 * callback: the index of the clicked button in `alert.buttons`, or `closeAnswer` when the box goes
 * away unanswered. The box deletes itself on closing, so the two signal handlers share the
 * callback and whichever fires first uses it up.
 */
#include "PinloomIME/updates/qt/QtUpdateAlertPresenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <utility>

namespace pinloom {

void QtUpdateAlertPresenter::present(const UpdateAlert& alert, int closeAnswer, std::function<void(int)> answered) {
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(alert.style == UpdateAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setWindowTitle(QString::fromUtf8(alert.messageText.c_str()));
    box->setText(QString::fromUtf8(alert.messageText.c_str()));
    box->setInformativeText(QString::fromUtf8(alert.informativeText.c_str()));
    std::vector<QAbstractButton*> buttons;
    for (const std::string& title : alert.buttons)
        buttons.push_back(box->addButton(QString::fromUtf8(title.c_str()), QMessageBox::AcceptRole));
    if (!buttons.empty()) box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    auto once = std::make_shared<std::function<void(int)>>(std::move(answered));
    QObject::connect(box, &QMessageBox::buttonClicked, box, [once, buttons](QAbstractButton* clicked) {
        int index = -1;
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == clicked) index = static_cast<int>(i);
        // Emptied before the call: the destruction that follows a click then finds nothing to
        // report, and a callback that closes the box cannot answer twice.
        if (index >= 0 && *once) std::exchange(*once, {})(index);
    });
    // Closed by the window manager or Escape without a button: the caller's neutral answer.
    QObject::connect(box, &QObject::destroyed, [once, closeAnswer] {
        if (*once) std::exchange(*once, {})(closeAnswer);
    });
    box->show();
    box->raise();
    box->activateWindow();
}

}  // namespace pinloom
