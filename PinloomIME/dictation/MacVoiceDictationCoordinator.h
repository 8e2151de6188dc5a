// The input method's single owner of a running dictation. A controller hands it a target (who
// dictates, where the caret is, what to do with the result) and drives it with begin, finish, end and
// interrupt; in between the coordinator loads the voice settings and the API key, takes over the warm
// live connection, streams the microphone into a dictation session, keeps the dictation panel in step
// and finally hands the review to the target. A dictation that breaks off keeps what was said in
// `recovery` for 120 s.
// Main loop only; the microphone's chunk handler is the one piece that runs on the audio thread.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/audio/AudioBackend.h"
#include "PinloomIME/dictation/DictationPanel.h"
#include "PinloomIME/dictation/MacVoiceConnection.h"
#include "PinloomIME/dictation/MacVoicePreparation.h"
#include "PinloomIME/imk/TextClient.h"
#include "PinloomVoice/review/VoiceReviewRecords.h"
#include "PinloomVoice/secrets/VoiceSecretStore.h"
#include "PinloomVoice/session/VoiceDictationSession.h"
#include "PinloomVoice/session/VoiceRecovery.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "platform/MainLoop.h"
#include "platform/Uuid.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pinloom {

namespace audio {
class MacAudioCaptureEngine;
}

class MacVoiceDictationCoordinator {
public:
    static constexpr double recoveryLifetimeSeconds = 120;
    static constexpr double startWatchdogSeconds = 8;
    static constexpr double voiceOffToastSeconds = 2.2;
    static constexpr double missingKeyToastSeconds = 2.6;
    static constexpr double failureToastSeconds = 2.8;
    static constexpr const char* voiceOffMessage = "请在「珀键设置 → 语音与 AI 编辑」开启语音输入";
    static constexpr const char* missingKeyMessage = "请在「珀键设置 → 语音与 AI 编辑」添加 Gemini API Key";
    static constexpr const char* microphoneTimeoutMessage = "麦克风启动超时";
    static constexpr const char* recoveryHint = "，可在输入法菜单找回听写";

    // One dictation's caller, built by the input controller.
    struct SessionTarget {
        platform::Uuid sessionID;  // the dictating input session
        std::function<imk::Rect()> cursorRect;  // the caret now; asked each time the panel or a toast is placed
        std::string context;  // text before the caret
        std::string recentContext;  // recently committed text
        // The finished dictation and the review flag of `finish`; the result is not used here.
        std::function<bool(const VoiceReview&, bool review)> onCommitText;
        // The dictation ended without a result.
        std::function<void()> onEnd;
    };

    // What the coordinator works with; anything left empty takes the process's own.
    struct Services {
        // The voice settings now; default: the stored ones.
        std::function<VoiceSettings()> loadSettings;
        // The microphone's audio system; default: the capture engine's process backend.
        std::shared_ptr<audio::AudioBackend> audioBackend;
        // The live transcriber; default: the Gemini Live transcriber over the WebSocket transport.
        std::shared_ptr<MacVoiceLive> live;
        std::shared_ptr<DictationPanel> panel;
        // A message near the caret for `seconds`; default: none shown.
        std::function<void(const std::string& text, const imk::Rect& near, double seconds)> toast;
        // The final refinement of a long dictation; default: the Gemini generateContent request.
        VoiceDictationSession::RefineOperation refine;
        VoiceDictationSession::Services session;
    };

    MacVoiceDictationCoordinator(platform::MainLoop& loop, VoiceSecretStore secretStore,
                                 SharedStorageLocations sharedLocations, Services services = {});
    ~MacVoiceDictationCoordinator();
    MacVoiceDictationCoordinator(const MacVoiceDictationCoordinator&) = delete;
    MacVoiceDictationCoordinator& operator=(const MacVoiceDictationCoordinator&) = delete;

    // Starts a dictation for the target, ending a running one first; refuses with a toast when voice
    // input is off or no API key is stored. `handsFree`: locked, no key is held.
    void begin(SessionTarget target, bool handsFree, std::optional<MacVoicePreparation> preparation);
    // Stops recording and finalises; `review` reaches `onCommitText` unchanged. Ignored when no
    // dictation is active or a finish was already asked for.
    void finish(bool review);
    // Ends the running dictation without a result and calls `onEnd`; with `keepingStandby` the live
    // connection may stay warm for the target's input session.
    void end(bool keepingStandby);
    // Keeps what was dictated so far in `recovery` and ends without a standby.
    void interrupt();

    const VoiceSessionState& state() const { return state_; }
    const std::optional<platform::Uuid>& activeSessionID() const { return activeSessionID_; }
    bool isLockedHandsFree() const { return isLockedHandsFree_; }
    VoiceRecovery& recovery() { return recovery_; }
    MacVoiceConnection& connection() { return *connection_; }
    DictationPanel& panel() { return *panel_; }
    // The running dictation, for inspection; null when idle.
    const std::shared_ptr<VoiceDictationSession>& dictation() const { return dictation_; }

    // The listening hint's key prefix for the settings ("再按 右 Alt 或", "再按 右 Ctrl 或" or nothing).
    static std::string triggerKeyPrefix(const VoiceSettings& settings);
    // The hint line for a state and mode.
    static std::string hint(const VoiceSessionState& state, bool lockedHandsFree, const VoiceSettings& settings);
    // An error text fit to show: web addresses, query strings and anything that looks like a key are
    // taken out.
    static std::string userFacingText(const std::string& text);

private:
    struct Startup;
    void startUp(std::shared_ptr<VoiceDictationSession> dictation, SessionTarget target, std::string apiKey,
                 VoiceSettings settings, std::shared_ptr<DictationTask> task);
    void handleLevel(float level);
    void handleEvent(const VoiceTranscriberEvent& event);
    void updatePanel();
    void fail(const VoiceSessionError& error);
    void reset();
    void refuse(const SessionTarget& target, const std::string& message, double seconds);
    void showToast(const std::string& text, const imk::Rect& near, double seconds);
    imk::Rect cursorRect() const;

    platform::MainLoop& loop_;
    std::unique_ptr<audio::MacAudioCaptureEngine> audioEngine_;
    std::unique_ptr<MacVoiceConnection> connection_;
    std::shared_ptr<DictationPanel> panel_;
    VoiceSecretStore secretStore_;
    SharedStorageLocations sharedLocations_;
    Services services_;
    std::shared_ptr<audio::AudioBackend> backend_;
    VoiceSessionState state_;
    std::optional<platform::Uuid> activeSessionID_;
    bool isLockedHandsFree_ = false;
    std::optional<SessionTarget> target_;
    VoiceRecovery recovery_;
    std::shared_ptr<VoiceDictationSession> dictation_;
    std::shared_ptr<DictationTask> startupTask_;
    platform::MainLoop::Handle watchdog_;
    std::shared_ptr<VoiceAudioInput> audioStreamContinuation_;
    bool finishRequested_ = false;
    std::shared_ptr<DictationTask> finishTask_;
    // Deferred work holds this weakly and does nothing once the coordinator is gone.
    std::shared_ptr<MacVoiceDictationCoordinator*> self_;
};

}  // namespace pinloom
