// Paragraph editing as the controllers reach it in the running input method: a thread per job
// (an edit may take the text service's whole time limit), the text service with the key from the
// key store, and the desktop's progress bar at the caret.
// Main thread only, except `editParagraph`.
#pragma once

#include "PinloomIME/controller/ParagraphEditingService.h"
#include "PinloomVoice/secrets/VoiceSecretStore.h"

#include <functional>
#include <optional>
#include <string>

namespace pinloom {

class RuntimeParagraphEditing final : public ParagraphEditingService {
public:
    // The progress bar at the caret and its end; none: nothing is shown.
    struct Progress {
        std::function<void(const std::string& title, const imk::Rect& near)> show;
        std::function<void()> hide;
    };

    // `loop` outlives every job. Without a key store, the desktop's keyring.
    RuntimeParagraphEditing(platform::MainLoop& loop, Progress progress, std::optional<VoiceSecretStore> keys = {})
        : loop_(loop), progress_(std::move(progress)), keys_(std::move(keys)) {}

    void runInBackground(std::function<void()> work, std::function<void()> done) override;
    std::string editParagraph(const EditParagraph& paragraph, CandidateAIAction action, std::stop_token stop) override;
    void showParagraphProgress(const std::string& title, const imk::Rect& near) override;
    void hideParagraphProgress() override;

private:
    platform::MainLoop& loop_;
    Progress progress_;
    std::optional<VoiceSecretStore> keys_;
};

}  // namespace pinloom
