// The input method's process-wide runtime: it owns the shared storage locations, the serial engine
// queue and the one engine worker, the cached dictionaries of the in-process engine, the table of live
// controllers, the cross-process observers, the sync timer and scheduler, the connection that hears
// the cloud's change notices while word sync is on, and the services made on first use.
// It picks the engine package to run (an installed one only when it passes the signature check,
// else the one embedded in the input method's own bundle), hands every controller a session of that
// engine or an in-process one, and has sessions reload the personal dictionary after a sync.
//
// Threads: the main loop runs `start`, the session and service calls and every observer's work; the
// engine queue chooses and starts engines; `lock` guards only the cached dictionaries, the current
// worker, the controller table and the cached voice settings and is never held across a call into a
// session, a worker, a controller or a service. Observers, timers and queued work hold the runtime
// weakly and do nothing once it is gone.
#pragma once

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/controller/AppLanguageMemoryStore.h"
#include "PinloomIME/controller/CoordinatorDictationLink.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/engine/EngineWorker.h"
#include "PinloomIME/ranking/MacRankingSettings.h"
#include "PinloomIME/ranking/MacSentenceRanker.h"
#include "PinloomIME/runtime/RuntimeController.h"
#include "PinloomIME/runtime/RuntimeServices.h"
#include "PinloomIME/session/MacInputSession.h"
#include "PinloomIME/session/ReadyFallback.h"
#include "PinloomIME/sync/MacWordSyncScheduler.h"
#include "PinloomSync/sync/DictionaryPushListener.h"
#include "PinloomSync/sync/VoiceLearningLink.h"
#include "PinloomUpdates/release/EngineInstallation.h"
#include "PinloomVoice/learning/VoiceLearningStore.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "platform/HostServices.h"
#include "platform/MainLoop.h"
#include "platform/SerialQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pinloom {

class PinloomIMKitRuntime;

// Observes a cross-process notice; the handler may run on any thread, for as long as the returned
// object lives.
using NotificationObserver =
    std::function<std::shared_ptr<void>(const std::string& name, std::function<void()> handler)>;

// Everything the runtime is built from. `standard` describes this process; tests fill in their own.
struct RuntimeEnvironment {
    platform::MainLoop* mainLoop = nullptr;  // required; outlives the runtime
    SharedStorageLocations sharedLocations{""};
    std::shared_ptr<EngineInstallation> installation;
    // Null: only the embedded engine passes.
    std::shared_ptr<EngineSignatureCheck> signatureCheck;
    // The main bundle's resource folder, for dictionaries when there is no embedded engine.
    std::optional<std::string> resourceDirectory;
    // The running input method's version and build.
    MacEngineVersion hostRelease;
    EngineDeadlines deadlines;
    // Default: the cross-process notification centre.
    NotificationObserver observe;
    std::shared_ptr<platform::PowerState> power;
    // Default: the stored abbreviation preference.
    std::function<bool()> abbreviationsEnabled;
    // Default: the record with every default (`standard`: the stored one).
    std::function<VoiceSettings()> loadVoiceSettings;

    // Default: made by makeSyncManager, else NullSyncManager.
    std::shared_ptr<SyncManager> syncManager;
    // The sync manager over the shared locations and the voice learning link (`standard`: the real
    // manager on the configured cloud server).
    std::function<std::shared_ptr<SyncManager>(const SharedStorageLocations&, std::shared_ptr<sync::VoiceLearningLink>)>
        makeSyncManager;
    // What the sync manager's cloud pass asks of voice learning. Default: sync::NoVoiceLearning.
    std::function<std::shared_ptr<sync::VoiceLearningLink>(const SharedStorageLocations&)> makeVoiceLearningLink;
    // Default: the store of the shared locations.
    std::shared_ptr<VoiceLearningStore> voiceLearningStore;
    // Default: the store over the standard user defaults.
    std::shared_ptr<AppLanguageMemoryStore> appLanguageMemory;
    // The sentence ranker of the controllers. Default: the process's shared one.
    std::shared_ptr<MacSentenceRanker> sentenceRanker;
    // Makers of the services made on first use; an empty one makes the standard or null implementation.
    // Default: MacWordSyncScheduler::make on the main loop.
    std::function<std::shared_ptr<MacWordSyncScheduler>(double minimumInterval, double burstDelay,
                                                        MacWordSyncScheduler::Perform perform)>
        makeSyncScheduler;
    // The host's candidate panel and toasts (the toast may stack above the panel); both required.
    std::function<std::unique_ptr<CandidatePanel>()> makeCandidatePanel;
    std::function<std::unique_ptr<ToastHUD>(CandidatePanel&)> makeToastHUD;
    // Called once, on first use, with the runtime that will own the checker.
    std::function<std::unique_ptr<UpdateChecker>(PinloomIMKitRuntime& runtime)> makeUpdateChecker;
    // What the one dictation coordinator works with; its settings are the runtime's cached ones and
    // its messages the runtime's toasts. Left empty: the desktop's sound server, the Gemini Live
    // service, no dictation bar.
    MacVoiceDictationCoordinator::Services dictation;
    // Where dictation reads its API key; none: the desktop's keyring.
    std::optional<VoiceSecretStore> dictationSecrets;
    std::function<std::unique_ptr<ClipboardQuickAdd>(SyncManager&, MacWordSyncScheduler&)> makeClipboardManager;
    std::function<std::unique_ptr<SettingsWindow>()> makeSettingsWindow;

    // The bundle at `mainBundle` (engine packages installed under `engineFolder`), the default shared
    // locations and the process's own services.
    static RuntimeEnvironment standard(platform::MainLoop& mainLoop, const std::string& mainBundle,
                                       const std::string& engineFolder = BundleEngineInstallation::defaultEngineFolder);
};

class PinloomIMKitRuntime final : public std::enable_shared_from_this<PinloomIMKitRuntime> {
public:
    static constexpr double syncInterval = 900;
    static constexpr double syncTolerance = 60;
    static constexpr double syncMinimumInterval = 300;
    static constexpr double syncBurstDelay = 2;
    static constexpr double syncToastDuration = 1.8;
    static constexpr double clipboardToastDuration = 2.2;
    static constexpr const char* engineQueueLabel = "mereloft.pinloom.engine";
    static constexpr const char* voiceSettingsUpdatedNotification = "mereloft.pinloom.darwin.voiceSettingsDidUpdate";

    // Builds a runtime and installs its observers (live from here on, before `start`).
    static std::shared_ptr<PinloomIMKitRuntime> make(RuntimeEnvironment environment);
    // The process's runtime, once `makeShared` made it; throws std::logic_error before.
    static PinloomIMKitRuntime& shared();
    static PinloomIMKitRuntime& makeShared(RuntimeEnvironment environment);

    ~PinloomIMKitRuntime();
    PinloomIMKitRuntime(const PinloomIMKitRuntime&) = delete;
    PinloomIMKitRuntime& operator=(const PinloomIMKitRuntime&) = delete;

    // Main loop, once: sets the clipboard quick add, the account observer, the sync timer, the push
    // connection (while word sync is on), the update checker and the engine-install observer going,
    // and posts the first sync, the engine selection and the voice learning run. Returns at once.
    void start();

    platform::MainLoop& mainLoop() const { return *env_.mainLoop; }
    const SharedStorageLocations& sharedLocations() const { return env_.sharedLocations; }
    SyncManager& syncManager() const { return *env_.syncManager; }
    VoiceLearningStore& voiceLearningStore() const { return *env_.voiceLearningStore; }
    // The process's one per-application language memory, for the controllers and the settings window.
    AppLanguageMemoryStore& appLanguageMemory() const { return *env_.appLanguageMemory; }
    const std::shared_ptr<MacSentenceRanker>& sentenceRanker() const { return env_.sentenceRanker; }
    // The process's one ranking settings, over the ranker and the model file of the shared folder:
    // made at the start (or on first use before it), so a failed load of the model shows in them
    // whenever the settings window opens. Main loop.
    const std::shared_ptr<MacRankingSettings>& rankingSettings();
    const std::optional<MacEnginePackage>& embeddedEngine() const { return embeddedEngine_; }
    const std::optional<std::string>& hostRevision() const { return hostRevision_; }

    // Engine selection.
    // Main loop: selects on the engine queue, then adopts the result on the main loop and answers
    // there with the release of the worker that now runs (none when no worker runs).
    void refreshEngine(std::function<void(std::optional<MacEngineVersion> running)> answer = {});
    // Engine queue only.
    void selectEngine();
    // The worker's disconnection notice, with its package url; any thread.
    void engineDidDisconnect(const std::string& packageURL);
    // Main loop: reports the running engine to the update checker and has every idle controller take
    // a session of it.
    void adoptSelectedEngine();
    std::shared_ptr<EngineWorker> engineWorker() const;

    // Sessions and dictionaries (main loop unless said otherwise).
    // The controller's session back when it stays, else a new one; null only when no in-process
    // session can be built and there was none.
    std::unique_ptr<MacInputSession> makeSession(std::unique_ptr<MacInputSession> existing);
    // Any thread; null when the dictionaries cannot be opened.
    std::unique_ptr<InputSession> makeInProcessSession(const std::string& deltaLogURL,
                                                       const std::string& bigramDeltaLogURL);
    // The cached dictionaries, opened on first need; null when they cannot be opened. Any thread.
    std::shared_ptr<const DictionaryBundle> bundle();
    void reloadUserDictionaries(const std::string& userDictURL, const std::string& userBigramURL);
    void applyAbbreviationPreference();

    // Services.
    std::unique_ptr<ControllerRegistration> registerController(RuntimeController& controller);
    // The live controller with this candidate session id. Takes the runtime's lock itself: callers
    // must not hold it.
    RuntimeController* controllerForCandidateSession(const platform::Uuid& id) const;
    void cancelSentenceRankingTasks();
    // Any thread.
    VoiceSettings voiceSettings() const;
    void reloadVoiceSettings();
    void handleVoiceSettingsChange();
    // Asks for a sync cycle now (one that runs is waited out first); with the flag, shows its
    // outcome as a toast once it ends. Returns at once and never fails.
    void syncNow(bool showingToast);
    // Posts `syncNow` and returns.
    void requestSync(bool showingToast);
    // Folds queued voice learning events off the main loop; schedules a sync when some were applied.
    // `done` runs on the main loop once the queue was processed (or could not be).
    void processVoiceLearningQueue(std::function<void()> done = {});
    // The outcome of the last scheduled cycle; none while nothing is to be shown.
    const std::optional<SyncOutcome>& lastSyncResult() const { return lastSyncResult_; }

    CandidatePanel& candidatePanel();
    ToastHUD& toastHUD();
    UpdateChecker& updateChecker();
    MacWordSyncScheduler& syncScheduler();
    // The one dictation coordinator of the process, made on first use, and the controllers' front
    // end over it.
    MacVoiceDictationCoordinator& voiceCoordinator();
    const std::shared_ptr<CoordinatorDictationLink>& dictation();
    ClipboardQuickAdd& clipboardManager();
    SettingsWindow& managerWindowController();

    // Handlers of the account notice, the word-sync switch's changes and the sync timer (main loop).
    void handleAccountChange();
    void handleSyncSwitchChange();
    void syncTimerFired();
    // Whether the connection for the cloud's change notices is open.
    bool isListeningForPushes() const { return pushListener_ && pushListener_->isListening(); }
    // Whether the repeating sync timer is scheduled.
    bool hasSyncTimer() const { return syncTimer_.isPending(); }

    // Deterministic main loop only: runs the main loop, the engine, sync and background queues until
    // none has anything left to do.
    void waitUntilSettled();

private:
    class Registration;
    explicit PinloomIMKitRuntime(RuntimeEnvironment environment);
    void installObservers();
    void scheduleSyncTimer();
    void updatePushListener();
    void publishSyncResult(const SyncOutcome& outcome);
    std::vector<RuntimeController*> controllersSnapshot() const;
    std::optional<std::string> dictionaryDirectory() const;
    template <class Work>
    void postToMain(Work work);

    RuntimeEnvironment env_;
    mutable std::mutex lock_;
    std::shared_ptr<const DictionaryBundle> bundle_;  // lock_
    std::shared_ptr<EngineWorker> engineWorker_;  // lock_
    std::vector<RuntimeController*> activeControllers_;  // lock_
    VoiceSettings cachedVoiceSettings_;  // lock_
    std::optional<MacEnginePackage> embeddedEngine_;
    std::optional<std::string> hostRevision_;
    std::set<std::string> rejectedEngines_;  // engine queue only
    std::shared_ptr<void> engineToken_, darwinToken_, abbreviationToken_, voiceSettingsToken_, accountObserver_,
        switchToken_;
    platform::MainLoop::Handle syncTimer_;
    std::optional<SyncOutcome> lastSyncResult_;
    std::shared_ptr<MacWordSyncScheduler> syncScheduler_;
    // Made on the first start with sync on; closed (its thread joined) before the runtime goes.
    std::unique_ptr<sync::DictionaryPushListener> pushListener_;
    std::unique_ptr<CandidatePanel> candidatePanel_;
    std::unique_ptr<ToastHUD> toastHUD_;
    std::unique_ptr<UpdateChecker> updateChecker_;
    std::shared_ptr<CoordinatorDictationLink> dictation_;
    std::unique_ptr<ClipboardQuickAdd> clipboardManager_;
    std::unique_ptr<SettingsWindow> managerWindowController_;
    std::shared_ptr<MacRankingSettings> rankingSettings_;
    // Main loop; made when the first engine worker is adopted.
    std::unique_ptr<ReadyFallback> readyFallback_;
    // Writes the change queue files of the in-process sessions' learning off the main loop; finished
    // when the runtime goes.
    std::shared_ptr<DeltaLogWriter> queueWriter_ = std::make_shared<DeltaLogWriter>();
    // Last: their threads end before anything they touch goes.
    std::unique_ptr<platform::SerialQueue> backgroundQueue_;
    std::unique_ptr<platform::SerialQueue> syncQueue_;
    std::unique_ptr<platform::SerialQueue> engineQueue_;
};

}  // namespace pinloom
