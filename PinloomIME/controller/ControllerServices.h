// What an input controller needs of the process around it: sessions, the main loop, the shared
// candidate panel and toasts, the per-application language memory, the desktop (secure input, key
// state, clicks, key posting, the clipboard), dictation, settings and the menu's services. The
// runtime implements it for the real process; `SimulatedControllerServices` keeps everything in
// memory and logs what is asked of it, for tests and the terminal simulator.
// Main thread only.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/controller/AppLanguageMemoryStore.h"
#include "PinloomIME/controller/CandidatePanel.h"
#include "PinloomIME/controller/CandidateListLink.h"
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

class ControllerServices {
public:
    virtual ~ControllerServices() = default;

    virtual platform::MainLoop& mainLoop() = 0;
    // A session of the current engine: `previous` itself when it belongs to it, else a new one
    // (null when none can be had).
    virtual std::unique_ptr<MacInputSession> makeSession(std::unique_ptr<MacInputSession> previous) = 0;
    // A new, empty candidate list.
    virtual std::unique_ptr<CandidateListLink> makeCandidateList() { return std::make_unique<MacCandidateListLink>(); }

    // The live controllers by candidate session, so that a panel action reaches the controller whose
    // candidates it showed.
    // Main thread only, like the controllers.
    void registerController(PinloomInputController& controller);
    void unregisterController(PinloomInputController& controller);
    PinloomInputController* controllerForCandidateSession(const platform::Uuid& sessionID) const;

    // The process's one candidate panel.
    virtual CandidatePanel& candidatePanel() = 0;
    // The toasts: short messages near the caret.
    virtual ToastHUD& toastHUD() = 0;
    // The visible frame of the screen holding the point, else of the mouse's screen, else of the main
    // screen, else 0, 0, 1440, 900.
    virtual imk::Rect screenFrame(double x, double y) const = 0;

    // The remembered mode of an application (true: English), when it has one.
    virtual std::optional<bool> rememberedEnglishMode(const std::string& bundleIdentifier) = 0;
    virtual void recordEnglishMode(const std::optional<std::string>& bundleIdentifier, bool isEnglish) = 0;

    // The desktop around the focused field: secure input, held keys, clicks, key posting.
    virtual DesktopInput& desktopInput() = 0;
    // The typing settings.
    virtual bool halfWidthPunctuationAfterAlnum() const = 0;
    virtual CandidateFilterKeys candidateFilterKeys() const = 0;

    // Dictation: the process's one dictation front end.
    virtual std::shared_ptr<DictationLink> dictation() = 0;

    // The clipboard, the personal dictionary and its sync.
    virtual PersonalDictionaryService& personalDictionary() = 0;

    // The rest of the menu: settings, updates and the web page.
    virtual MenuServices& menuServices() = 0;

    // Sentence re-ranking.
    virtual SentenceRankingService& sentenceRanking() = 0;

    // Paragraph editing, and work away from the main thread.
    virtual ParagraphEditingService& paragraphEditing() = 0;

private:
    std::map<platform::Uuid, PinloomInputController*> controllers_;
};

// Services held in memory. Every request that changes something outside the controller is logged,
// one line each; the state a test plays (secure input, dictation, the clipboard...) is public.
class SimulatedControllerServices final : public ControllerServices {
public:
    using SessionFactory = std::function<std::unique_ptr<MacInputSession>()>;

    // `makeSessions` supplies a session whenever there is none to keep; a deterministic main loop
    // when none is given.
    explicit SimulatedControllerServices(SessionFactory makeSessions = {}, platform::MainLoop* loop = nullptr);

    platform::MainLoop& mainLoop() override { return *loop_; }
    std::unique_ptr<MacInputSession> makeSession(std::unique_ptr<MacInputSession> previous) override;

    // The panel keeps what it shows, for the simulator to draw; a hide is a line of the log.
    LoggedCandidatePanel& candidatePanel() override { return candidatePanel_; }
    // Toasts are lines of the log.
    ToastHUD& toastHUD() override { return toasts_; }
    imk::Rect screenFrame(double, double) const override { return screen; }


    std::optional<bool> rememberedEnglishMode(const std::string& bundleIdentifier) override;
    void recordEnglishMode(const std::optional<std::string>& bundleIdentifier, bool isEnglish) override;

    // The fields below: secure input, the keys held, the clicks; a key is posted through `eventPoster`
    // to the application in front of `workspace`.
    DesktopInput& desktopInput() override { return desktop_; }
    bool halfWidthPunctuationAfterAlnum() const override { return halfWidthAfterAlnum; }
    CandidateFilterKeys candidateFilterKeys() const override { return filterKeys; }

    // The played front end unless the simulator put its coordinator's in.
    std::shared_ptr<DictationLink> dictation() override {
        return dictationLink ? dictationLink : std::shared_ptr<DictationLink>(playedDictation);
    }

    // The clipboard and the switches as a test plays them; each request is a line of the log.
    LoggedPersonalDictionary& personalDictionary() override { return dictionary_; }

    // Each request is a line of the log; the page opens in `workspace`.
    LoggedMenuServices& menuServices() override { return menu_; }

    // Ranking as a test plays it: off until its `revision` is set.
    ScriptedSentenceRanking& sentenceRanking() override { return ranking_; }

    // Background work runs on the main loop its `backgroundDelay` seconds later; the progress bar is
    // lines of the log.
    ScriptedParagraphEditing& paragraphEditing() override { return paragraphs_; }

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
    SessionFactory makeSessions_;
    std::unique_ptr<platform::MainLoop> ownLoop_;
    platform::MainLoop* loop_;
    LoggedCandidatePanel candidatePanel_{log};
    LoggedMenuServices menu_{log, workspace};
    LoggedToastHUD toasts_{log};
    // The desktop input over the played state above.
    class PlayedDesktop final : public DesktopInput {
    public:
        explicit PlayedDesktop(SimulatedControllerServices& services) : services_(services) {}
        bool secureInputEnabled() const override { return services_.secureInput.isSecureEventInputEnabled(); }
        uint32_t leftMouseClickCount() const override { return services_.clicks; }
        bool isKeyDown(uint16_t keyCode) const override { return services_.keysDown.contains(keyCode); }
        bool postKey(const std::string& bundleIdentifier, uint16_t keyCode) override;

    private:
        SimulatedControllerServices& services_;
    };
    PlayedDesktop desktop_{*this};
    LoggedPersonalDictionary dictionary_{log, toasts_};
    ScriptedSentenceRanking ranking_{*loop_};
    ScriptedParagraphEditing paragraphs_{*loop_, log};
};

}  // namespace pinloom
