// What an input controller needs of the process around it, one service per concern: the main loop,
// sessions and the per-application language memory; the shared candidate panel and toasts; the
// desktop (secure input, held keys, clicks, key posting); dictation; the personal dictionary; the
// menu's services; sentence ranking; paragraph editing; the screens and the typing settings. The
// runtime assembles it from its own services and the desktop's (`RuntimeControllerEnvironment`);
// `SimulatedControllerEnvironment` keeps everything in memory and logs what is asked of it, for
// tests and the terminal simulator.
// Main thread only.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/controller/AppLanguageMemoryStore.h"
#include "PinloomIME/controller/CandidateListLink.h"
#include "PinloomIME/controller/CandidatePanel.h"
#include "PinloomIME/controller/ClipboardQuickAddManager.h"
#include "PinloomIME/controller/DesktopInput.h"
#include "PinloomIME/controller/DictationLink.h"
#include "PinloomIME/controller/MenuServices.h"
#include "PinloomIME/controller/ParagraphEditingService.h"
#include "PinloomIME/controller/PersonalDictionaryService.h"
#include "PinloomIME/controller/SentenceRankingService.h"
#include "PinloomIME/controller/ToastHUD.h"
#include "PinloomIME/imk/TextClient.h"
#include "PinloomIME/ranking/SentenceHistory.h"
#include "PinloomIME/ranking/SentenceRankingSupport.h"
#include "PinloomIME/session/MacInputSession.h"
#include "PinloomVoice/paragraph/EditParagraph.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "platform/HostServices.h"
#include "platform/MainLoop.h"
#include "platform/Uuid.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace pinloom {

class PinloomInputController;

using CandidateFilterKeys = MacCandidateFilterKeys;

class ControllerEnvironment {
public:
    // The services an environment is made of; each one referenced outlives the environment.
    struct Services {
        platform::MainLoop* mainLoop = nullptr;
        // A session of the current engine: `previous` itself when it belongs to it, else a new one
        // (null when none can be had).
        std::function<std::unique_ptr<MacInputSession>(std::unique_ptr<MacInputSession> previous)> sessions;
        // The remembered mode of an application (true: English), when it has one, and a new one.
        std::function<std::optional<bool>(const std::string& bundleIdentifier)> rememberedEnglishMode;
        std::function<void(const std::optional<std::string>& bundleIdentifier, bool isEnglish)> recordEnglishMode;
        CandidatePanel* candidatePanel = nullptr;
        ToastHUD* toastHUD = nullptr;
        DesktopInput* desktopInput = nullptr;
        // The process's one dictation front end.
        std::function<std::shared_ptr<DictationLink>()> dictation;
        PersonalDictionaryService* personalDictionary = nullptr;
        MenuServices* menuServices = nullptr;
        SentenceRankingService* sentenceRanking = nullptr;
        ParagraphEditingService* paragraphEditing = nullptr;
        // The visible frame of the screen holding the point, else of the mouse's screen, else of the
        // main screen; none: one 1440 × 900 screen.
        std::function<imk::Rect(double x, double y)> screenFrame;
        // The typing settings, read at each use.
        std::function<bool()> halfWidthPunctuationAfterAlnum;
        std::function<CandidateFilterKeys()> candidateFilterKeys;
    };

    // Throws std::invalid_argument when a service other than the screens is missing.
    explicit ControllerEnvironment(Services services);
    virtual ~ControllerEnvironment() = default;
    ControllerEnvironment(const ControllerEnvironment&) = delete;
    ControllerEnvironment& operator=(const ControllerEnvironment&) = delete;

    platform::MainLoop& mainLoop() { return *services_.mainLoop; }
    std::unique_ptr<MacInputSession> makeSession(std::unique_ptr<MacInputSession> previous) {
        return services_.sessions(std::move(previous));
    }
    // A new, empty candidate list.
    std::unique_ptr<CandidateListLink> makeCandidateList() { return std::make_unique<MacCandidateListLink>(); }

    // The live controllers by candidate session, so that a panel action reaches the controller whose
    // candidates it showed.
    // Main thread only, like the controllers.
    void registerController(PinloomInputController& controller);
    void unregisterController(PinloomInputController& controller);
    PinloomInputController* controllerForCandidateSession(const platform::Uuid& sessionID) const;

    // The process's one candidate panel.
    CandidatePanel& candidatePanel() { return *services_.candidatePanel; }
    // The toasts: short messages near the caret.
    ToastHUD& toastHUD() { return *services_.toastHUD; }
    imk::Rect screenFrame(double x, double y) const;

    std::optional<bool> rememberedEnglishMode(const std::string& bundleIdentifier) {
        return services_.rememberedEnglishMode(bundleIdentifier);
    }
    void recordEnglishMode(const std::optional<std::string>& bundleIdentifier, bool isEnglish) {
        services_.recordEnglishMode(bundleIdentifier, isEnglish);
    }

    // The desktop around the focused field: secure input, held keys, clicks, key posting.
    DesktopInput& desktopInput() { return *services_.desktopInput; }
    // The typing settings.
    bool halfWidthPunctuationAfterAlnum() const { return services_.halfWidthPunctuationAfterAlnum(); }
    CandidateFilterKeys candidateFilterKeys() const { return services_.candidateFilterKeys(); }

    // Dictation: the process's one dictation front end.
    std::shared_ptr<DictationLink> dictation() { return services_.dictation(); }
    // The clipboard, the personal dictionary and its sync.
    PersonalDictionaryService& personalDictionary() { return *services_.personalDictionary; }
    // The rest of the menu: settings, updates and the web page.
    MenuServices& menuServices() { return *services_.menuServices; }
    // Sentence re-ranking.
    SentenceRankingService& sentenceRanking() { return *services_.sentenceRanking; }
    // Paragraph editing, and work away from the main thread.
    ParagraphEditingService& paragraphEditing() { return *services_.paragraphEditing; }

private:
    Services services_;
    std::map<platform::Uuid, PinloomInputController*> controllers_;
};

// The simulator's own main loop, made before the environment that runs on it.
struct SimulatedMainLoop {
    // A deterministic loop of its own when none is given.
    explicit SimulatedMainLoop(platform::MainLoop* given);
    std::unique_ptr<platform::MainLoop> ownLoop;
    platform::MainLoop* loop;
};

// Services held in memory. Every request that changes something outside the controller is logged,
// one line each; the state a test plays (secure input, dictation, the clipboard...) is public.
class SimulatedControllerEnvironment final : private SimulatedMainLoop, public ControllerEnvironment {
public:
    using SessionFactory = std::function<std::unique_ptr<MacInputSession>()>;

    // `makeSessions` supplies a session whenever there is none to keep; a deterministic main loop
    // when none is given.
    explicit SimulatedControllerEnvironment(SessionFactory makeSessions = {}, platform::MainLoop* loop = nullptr);

    // The panel keeps what it shows, for the simulator to draw; a hide is a line of the log.
    LoggedCandidatePanel& candidatePanel() { return candidatePanel_; }
    // Toasts are lines of the log. The screen is `screen`; the typing settings are the fields below;
    // the desktop input is over `secureInput`, `keysDown` and `clicks`, and a key is posted through
    // `eventPoster` to the application in front of `workspace`. Dictation is the played front end
    // unless the simulator put its coordinator's in.

    // The clipboard and the switches as a test plays them; each request is a line of the log.
    LoggedPersonalDictionary& personalDictionary() { return dictionary_; }

    // Each request is a line of the log; the page opens in `workspace`.
    LoggedMenuServices& menuServices() { return menu_; }

    // Ranking as a test plays it: off until its `revision` is set.
    ScriptedSentenceRanking& sentenceRanking() { return ranking_; }

    // Background work runs on the main loop its `backgroundDelay` seconds later; the progress bar is
    // lines of the log.
    ScriptedParagraphEditing& paragraphEditing() { return paragraphs_; }

    // State a test or the simulator plays.
    platform::SimulatedSecureInput secureInput;
    platform::SimulatedEventPoster eventPoster;
    platform::SimulatedWorkspace workspace;
    std::set<uint16_t> keysDown;
    uint32_t clicks = 0;
    bool halfWidthAfterAlnum = true;
    CandidateFilterKeys filterKeys = CandidateFilterKeys::minusEquals;
    imk::Rect screen{0, 0, 1440, 900};
    // With a store, the remembered modes are its; without, the map's.
    std::shared_ptr<AppLanguageMemoryStore> languageMemory;
    std::map<std::string, bool> rememberedModes;
    // Dictation as a test plays it, unless `dictationLink` is set (the simulator's coordinator).
    std::shared_ptr<SimulatedDictationLink> playedDictation;
    std::shared_ptr<DictationLink> dictationLink;
    // The engine changed: every session asked about is replaced by a new one.
    bool engineChanged = false;
    std::vector<std::string> log;

private:
    static Services played(SimulatedControllerEnvironment& self);
    std::unique_ptr<MacInputSession> session(std::unique_ptr<MacInputSession> previous);
    std::optional<bool> remembered(const std::string& bundleIdentifier);
    void remember(const std::optional<std::string>& bundleIdentifier, bool isEnglish);

    SessionFactory makeSessions_;
    LoggedCandidatePanel candidatePanel_{log};
    LoggedMenuServices menu_{log, workspace};
    LoggedToastHUD toasts_{log};
    // The desktop input over the played state above.
    class PlayedDesktop final : public DesktopInput {
    public:
        explicit PlayedDesktop(SimulatedControllerEnvironment& services) : services_(services) {}
        bool secureInputEnabled() const override { return services_.secureInput.isSecureEventInputEnabled(); }
        uint32_t leftMouseClickCount() const override { return services_.clicks; }
        bool isKeyDown(uint16_t keyCode) const override { return services_.keysDown.contains(keyCode); }
        bool postKey(const std::string& bundleIdentifier, uint16_t keyCode) override;

    private:
        SimulatedControllerEnvironment& services_;
    };
    PlayedDesktop desktop_{*this};
    LoggedPersonalDictionary dictionary_{log, toasts_};
    ScriptedSentenceRanking ranking_{*loop};
    ScriptedParagraphEditing paragraphs_{*loop, log};
};

}  // namespace pinloom
