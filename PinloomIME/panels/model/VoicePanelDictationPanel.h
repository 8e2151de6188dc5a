// The dictation bar drawn by the panels' voice panel model, for the hosts that link the panels:
// the coordinator's calls go to the model unchanged, the caret rectangle in the same screen
// coordinates.
// Main loop only.
#pragma once

#include "PinloomIME/dictation/DictationPanel.h"
#include "PinloomIME/panels/model/PinloomVoicePanel.h"

#include <memory>

namespace pinloom {

class VoicePanelDictationPanel final : public DictationPanel {
public:
    explicit VoicePanelDictationPanel(std::shared_ptr<panels::PinloomVoicePanel> panel) : panel_(std::move(panel)) {}

    void update(const VoiceSessionState& state, VoiceTranscriptionMode mode, const std::string& preview,
                const std::string& hint, const imk::Rect& cursorRect) override {
        panel_->update(state, mode, preview, hint, {cursorRect.x, cursorRect.y, cursorRect.width, cursorRect.height});
    }
    void showLevel(float level) override { panel_->setLevel(level); }
    void showFinishing() override { panel_->showFinishing(); }
    void hide() override { panel_->hide(); }
    bool isVisible() const override { return panel_->scene().visible; }
    void setOnReview(std::function<void()> action) override { panel_->onReview = std::move(action); }
    void showReviewOffer(const imk::Rect& near, std::function<void()> action) override {
        panel_->showReviewOffer({near.x, near.y, near.width, near.height}, std::move(action));
    }

    panels::PinloomVoicePanel& panel() const { return *panel_; }

private:
    std::shared_ptr<panels::PinloomVoicePanel> panel_;
};

}  // namespace pinloom
