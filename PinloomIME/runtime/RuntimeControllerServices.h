// The controllers' services in the running input method: sessions, the main loop, the candidate
// panel, toasts, sync, the per-application language memory, the voice coordinator and the update
// checker come from the runtime; the clipboard, the frontmost application, secure input, held keys,
// clicks and key posting from the desktop; the typing settings from the user's settings; dictation
// from the coordinator made on first use. Features whose service is not built yet (starting a
// dictation from the controller) answer as not available: off, nothing started.
// Main thread only.
#pragma once

#include "PinloomIME/audio/AudioBackend.h"
#include "PinloomIME/controller/ControllerServices.h"
#include "PinloomIME/controller/DesktopInput.h"
#include "PinloomIME/dictation/DictationPanel.h"
#include "PinloomIME/dictation/MacVoiceConnection.h"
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
    // The dictation bar at the caret; none: a bar that shows nothing.
    std::shared_ptr<DictationPanel> dictationPanel;
    // The button near the caret that offers to review the dictation just written; none: no offer.
    std::function<void(const imk::Rect& near, std::function<void()> action)> showVoiceReviewOffer;
    // Orders the voice panel out with its review offer; none: nothing is shown to hide.
    std::function<void()> hideVoicePanel;
    // The microphone's audio system; none: the desktop's sound server.
    std::shared_ptr<audio::AudioBackend> microphone;
    // The live speech service dictation streams to; none: the Gemini Live service.
    std::shared_ptr<MacVoiceLive> live;
    // Where dictation reads its API key; none: the desktop's keyring.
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

    std::optional<platform::Uuid> dictationSessionOwner() const override;
    bool hasRecoverableDictation() const override;
    void setDictationStandbyOwner(std::optional<platform::Uuid> owner) override;
    std::optional<platform::Uuid> dictationStandbyOwner() const override;
    void clearDictationRecovery() override;
    bool voiceInputEnabled() const override;
    VoiceTriggerMode voiceTriggerMode() const override;
    void startDictation(const platform::Uuid& owner, bool handsFree) override;
    void finishDictation(DictationFinish how) override;
    void endVoiceEditTracking(const platform::Uuid& owner, bool secureInput) override;
    void pressReviewKey(const std::string& name) override;
    void recoverDictation() override;
    void reviewLastDictation() override;
    // Over the microphone, the live transcriber, the stored API key, the runtime's voice settings and
    // toasts, and the desktop's dictation bar.
    MacVoiceDictationCoordinator* dictationCoordinator() override;
    std::optional<VoiceSettings> currentVoiceSettings() const override { return runtime_->voiceSettings(); }
    std::optional<SharedStorageLocations> dictationLocations() const override { return runtime_->sharedLocations(); }
    void processVoiceLearningQueue() override { runtime_->processVoiceLearningQueue(); }
    void showVoiceReviewOffer(const imk::Rect& near, std::function<void()> action) override {
        if (desktop_.showVoiceReviewOffer) desktop_.showVoiceReviewOffer(near, std::move(action));
    }
    void hideVoicePanel() override {
        if (desktop_.hideVoicePanel) desktop_.hideVoicePanel();
    }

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
    std::unique_ptr<MacVoiceDictationCoordinator> coordinator_;
    std::shared_ptr<void> voiceSettingsToken_;
    RuntimePersonalDictionary dictionary_;
    RuntimeParagraphEditing paragraphs_;
    // Last: its queue's thread ends before anything its work reaches goes.
    RuntimeSentenceRanking ranking_;
};

}  // namespace pinloom
