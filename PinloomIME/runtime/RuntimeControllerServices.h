// The controllers' services in the running input method: sessions, the main loop, the candidate
// panel, toasts, sync, the per-application language memory, the voice coordinator and the update
// checker come from the runtime; the clipboard, the frontmost application, secure input, held keys,
// clicks and key posting from the desktop; the typing settings from the user's settings; dictation
// from the runtime's one coordinator.
// Main thread only.
#pragma once

#include "PinloomIME/controller/ControllerServices.h"
#include "PinloomIME/controller/DesktopInput.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeMenuServices.h"
#include "PinloomIME/runtime/RuntimeParagraphEditing.h"
#include "PinloomIME/runtime/RuntimePersonalDictionary.h"
#include "PinloomIME/runtime/RuntimeSentenceRanking.h"
#include "PinloomVoice/secrets/VoiceSecretStore.h"
#include "platform/HostServices.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom {

// The desktop's services the controllers use. A missing one answers as a desktop without it: no
// text on the clipboard, no frontmost application, secure input off, no key held, no clicks, no key
// posting.
struct DesktopServices {
    std::shared_ptr<platform::Pasteboard> pasteboard;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<DesktopInput> input;
    // The maker's web page; none when the build names none.
    std::optional<std::string> websiteURL;
    // The usable frame of the screen holding a point (screen coordinates); none: one 1440 × 900 screen.
    std::function<imk::Rect(double x, double y)> screenFrame;
    // The progress bar of a paragraph action at the caret, and its end; none: nothing is shown.
    std::function<void(const std::string& title, const imk::Rect& near)> showParagraphProgress;
    std::function<void()> hideParagraphProgress;
    // Where paragraph editing reads its API key; none: the desktop's keyring.
    std::optional<VoiceSecretStore> secrets;
};

class RuntimeControllerServices final : public ControllerServices {
public:
    RuntimeControllerServices(std::shared_ptr<PinloomIMKitRuntime> runtime, DesktopServices desktop);
    ~RuntimeControllerServices() override;

    PinloomIMKitRuntime& runtime() const { return *runtime_; }

    platform::MainLoop& mainLoop() override { return runtime_->mainLoop(); }
    std::unique_ptr<MacInputSession> makeSession(std::unique_ptr<MacInputSession> previous) override;

    CandidatePanel& candidatePanel() override { return runtime_->candidatePanel(); }
    ToastHUD& toastHUD() override { return runtime_->toastHUD(); }
    // The desktop layer knows no screens yet: every point is on the default screen.
    imk::Rect screenFrame(double x, double y) const override;

    std::optional<bool> rememberedEnglishMode(const std::string& bundleIdentifier) override;
    void recordEnglishMode(const std::optional<std::string>& bundleIdentifier, bool isEnglish) override;

    // The desktop's; without one, a desktop where nothing is held, clicked, secure or posted.
    DesktopInput& desktopInput() override;
    bool halfWidthPunctuationAfterAlnum() const override;
    CandidateFilterKeys candidateFilterKeys() const override;

    // The runtime's one dictation front end, over its coordinator.
    std::shared_ptr<DictationLink> dictation() override { return runtime_->dictation(); }

    // The clipboard, the runtime's clipboard manager and its sync.
    RuntimePersonalDictionary& personalDictionary() override { return dictionary_; }

    MenuServices& menuServices() override { return menu_; }

    // The runtime's ranking settings, ranker and diagnostics, on a queue of the controllers' own.
    RuntimeSentenceRanking& sentenceRanking() override { return ranking_; }

    // A thread per job, the text service with the key from the key store, the desktop's progress bar.
    RuntimeParagraphEditing& paragraphEditing() override { return paragraphs_; }

private:
    std::shared_ptr<PinloomIMKitRuntime> runtime_;
    DesktopServices desktop_;
    RuntimeMenuServices menu_;
    std::unique_ptr<SimulatedDesktopInput> noInput_;
    RuntimePersonalDictionary dictionary_;
    RuntimeParagraphEditing paragraphs_;
    // Last: its queue's thread ends before anything its work reaches goes.
    RuntimeSentenceRanking ranking_;
};

}  // namespace pinloom
