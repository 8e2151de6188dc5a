/*
 * Keeps one window for its whole life and gives it a fresh editor for each review, closing the one
 * before first.
 */
#include "PinloomIME/panels/qt/QtVoiceReviewWindow.h"

#include "PinloomIME/panels/model/PinloomVoicePanel.h"
#include "PinloomIME/panels/qt/QtPanelSupport.h"
#include "PinloomVoice/views/VoiceReviewEditor.h"

#include <QVBoxLayout>

namespace pinloom::panels::qt {

namespace {

const ScreenSource& applicationScreens() {
    static const QtScreenSource screens;
    return screens;
}

}  // namespace

QtVoiceReviewWindow::QtVoiceReviewWindow(const ScreenSource* screens)
    : screens_(screens ? screens : &applicationScreens()), window_(std::make_unique<QWidget>()) {
    makeFloatingPanel(*window_, false);
    window_->setObjectName(QStringLiteral("PinloomVoiceReviewWindow"));
    window_->setFixedSize(static_cast<int>(width), static_cast<int>(height));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
}

// The closed editor is still a child of the window, so destroying the window deletes it without
// waiting for the event loop.
QtVoiceReviewWindow::~QtVoiceReviewWindow() { close(); }

VoiceReviewModel& QtVoiceReviewWindow::show(std::unique_ptr<VoiceReviewModel> model, const imk::Rect& caret) {
    close();
    auto* editor = new VoiceReviewEditor(std::move(model), window_.get());
    editor->setFocusPolicy(Qt::NoFocus);
    window_->layout()->addWidget(editor);
    editor_ = editor;
    // The origin has y upwards, so it goes through toQtScreen before Qt gets it.
    const Point origin =
        PinloomVoicePanel::origin({caret.x, caret.y, caret.width, caret.height}, {width, height}, screens_->current());
    window_->setGeometry(toQtScreen({origin.x, origin.y, width, height}));
    orderFront(*window_, WindowLevel::status);
    // Use the reference only while this review is open: the editor took over the model and goes
    // after the close.
    return editor->model();
}

// The editor goes once control is back in the event loop: the close may come from one of its own
// buttons, through the model's callback.
void QtVoiceReviewWindow::close() {
    if (!editor_) return;
    window_->hide();
    window_->layout()->removeWidget(editor_);
    editor_->hide();
    editor_->deleteLater();
    // Cleared at once although the editor lives on until the event loop, so isOpen is false and a
    // second close returns early.
    editor_ = nullptr;
}

VoiceReviewWindowMaker QtVoiceReviewWindow::maker() {
    return [] { return std::make_unique<QtVoiceReviewWindow>(); };
}

}  // namespace pinloom::panels::qt
