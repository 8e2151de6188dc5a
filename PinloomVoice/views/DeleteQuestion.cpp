/*
 * Shows a non-blocking warning box with a cancel and a destructive button and reports through a
 * callback whether the destructive one was clicked.
 */
#include "PinloomVoice/views/DeleteQuestion.h"

#include <QMessageBox>
#include <QPushButton>

namespace pinloom {

void askBeforeDeleting(QWidget* parent, const DeleteQuestion& question, std::function<void(bool)> answered) {
    const QString title = QString::fromStdString(question.title);
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setInformativeText(QString::fromStdString(question.message));
    auto* cancel = box->addButton(QString::fromStdString(question.cancelTitle), QMessageBox::RejectRole);
    auto* destructive = box->addButton(QString::fromStdString(question.destructiveTitle), QMessageBox::DestructiveRole);
    // Makes cancel the answer to Enter, as the next line does for Escape.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box is answered after this function has returned, so the lambda owns the callback.
    // Closing without the destructive button answers false.
    QObject::connect(box, &QMessageBox::finished, box, [box, destructive, answered = std::move(answered)] {
        answered(box->clickedButton() == destructive);
    });
    box->open();
}

}  // namespace pinloom
