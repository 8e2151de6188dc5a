// The caret panels on screen: the toast (`QtToastHUD`, the runtime's `ToastHUD`, so a host installs
// it with `RuntimeEnvironment::makeToastHUD`) and the dictation bar with its review offer
// (`QtVoicePanel`). Both are frameless Qt windows that never take focus and float above other
// windows; the toast lets the mouse through and stacks above a visible candidate panel; the bar
// takes clicks only while its review button shows. They draw what their models computed.
// Main (GUI) thread only.
#pragma once

#include "PinloomIME/controller/CandidatePanel.h"
#include "PinloomIME/controller/ToastHUD.h"
#include "PinloomIME/panels/model/PinloomToastHUD.h"
#include "PinloomIME/panels/model/PinloomVoicePanel.h"
#include "PinloomIME/panels/qt/QtPanelSupport.h"

#include <QPropertyAnimation>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>

namespace pinloom::panels::qt {

class ToastWindow final : public QWidget {
public:
    explicit ToastWindow(const PinloomToastHUD& model);
    void render();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const PinloomToastHUD& model_;
    QPropertyAnimation fade_;
};

class QtToastHUD final : public ToastHUD {
public:
    // `candidateWindow`: how to read the candidate panel's window (see QtCandidatePanel), or none.
    QtToastHUD(platform::MainLoop& loop, const TextMeasurer& measurer, const ScreenSource& screens,
               std::function<std::optional<CandidateWindowState>()> candidateWindow = {});
    // `near` is in screen coordinates (y up from the bottom of the primary screen).
    void show(const std::string& text, std::optional<imk::Rect> near, double duration) override;

    PinloomToastHUD& model() { return *model_; }
    ToastWindow& window() { return *window_; }

private:
    std::unique_ptr<PinloomToastHUD> model_;
    std::unique_ptr<ToastWindow> window_;
};

class VoiceBarWindow final : public QWidget {
public:
    explicit VoiceBarWindow(PinloomVoicePanel& model);
    void render();
    QPushButton* reviewButton() const { return reviewButton_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PinloomVoicePanel& model_;
    QPushButton* reviewButton_;
    bool ignoringMouse_ = true;
    int immediateDraws_ = 0;
    size_t announced_ = 0;  // the model's announcements already made
    // Drives the star's pulse while the model's star layer holds one.
    QVariantAnimation pulse_;
};

class ReviewOfferWindow final : public QWidget {
public:
    explicit ReviewOfferWindow(PinloomVoicePanel& model);
    void render();
    QPushButton* button() const { return button_; }

private:
    PinloomVoicePanel& model_;
    QPushButton* button_;
};

class QtVoicePanel {
public:
    QtVoicePanel(platform::MainLoop& loop, const TextMeasurer& measurer, const ScreenSource& screens,
                 AccessibilitySettings accessibility = {});
    PinloomVoicePanel& model() { return *model_; }
    VoiceBarWindow& bar() { return *bar_; }
    ReviewOfferWindow& reviewOffer() { return *offer_; }

private:
    std::unique_ptr<PinloomVoicePanel> model_;
    std::unique_ptr<VoiceBarWindow> bar_;
    std::unique_ptr<ReviewOfferWindow> offer_;
};

}  // namespace pinloom::panels::qt
