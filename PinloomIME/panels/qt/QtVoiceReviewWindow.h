// The dictation review window on screen: a 440 × 252 frameless tool window that floats above other
// windows at the status level, shows without activating and never takes focus, with the review
// editor as its content, placed at the caret like the dictation bar. The input controller opens and
// closes it and sends it the keys. Main (GUI) thread only.
#pragma once

#include "PinloomIME/controller/VoiceReviewWindow.h"
#include "PinloomIME/panels/model/PanelGeometry.h"

#include <QWidget>

#include <memory>

namespace pinloom {
class VoiceReviewEditor;
}

namespace pinloom::panels::qt {

class QtVoiceReviewWindow final : public VoiceReviewWindow {
public:
    // `screens` must outlive the window; the default is the running application's.
    explicit QtVoiceReviewWindow(const ScreenSource* screens = nullptr);
    ~QtVoiceReviewWindow() override;

    VoiceReviewModel& show(std::unique_ptr<VoiceReviewModel> model, const imk::Rect& caret) override;
    void close() override;
    bool isOpen() const override { return editor_ != nullptr; }

    // The window and its editor; the editor is null while closed.
    QWidget& window() { return *window_; }
    VoiceReviewEditor* editor() const { return editor_; }

    // A maker for the input controllers, over the running application's screens.
    static VoiceReviewWindowMaker maker();

private:
    const ScreenSource* screens_;
    std::unique_ptr<QWidget> window_;
    VoiceReviewEditor* editor_ = nullptr;
};

}  // namespace pinloom::panels::qt
