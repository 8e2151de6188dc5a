/*
 * Holds the input method's process-wide state and routes work between the main loop and three
 * serial queues, for engine selection, background work and sync. make() builds the runtime and
 * installs its observers, start() sets the services going, and the accessors create each service
 * at its first use. Queued work reports to the runtime through posts to the main loop that hold it
 * weakly, so a late one finds nothing and stops. lock_ guards the engine worker, the dictionary
 * bundle, the controller list and the cached voice settings, which other threads may touch.
 */
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DATReader.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/model/ScoringConfig.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"
#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomIME/ranking/StandardRankingSettings.h"
#include "PinloomIME/runtime/DictionaryPushDelegate.h"
#include "PinloomIME/runtime/RuntimeSyncManager.h"
#include "PinloomIME/session/WorkerInputSession.h"
#include "PinloomIME/voice/VoiceLearningSyncLink.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace pinloom {

namespace {

const platform::Logger& engineLog() {
    static const platform::Logger log("engine");
    return log;
}

constexpr size_t kOverlayCapacity = 512;

// The slot that shared() reads. It owns nothing: the runtime lives through the separate owner
// below.
std::weak_ptr<PinloomIMKitRuntime>* sharedRuntimeSlot() {
    static std::weak_ptr<PinloomIMKitRuntime> slot;
    return &slot;
}

std::shared_ptr<PinloomIMKitRuntime>& sharedRuntimeOwner() {
    static std::shared_ptr<PinloomIMKitRuntime> owner;
    return owner;
}

}  // namespace

// Leaves the candidate panel and toast factories unset. The host has to add both, or make()
// throws.
RuntimeEnvironment RuntimeEnvironment::standard(platform::MainLoop& mainLoop, const std::string& mainBundle,
                                                const std::string& engineFolder) {
    RuntimeEnvironment env;
    env.mainLoop = &mainLoop;
    env.sharedLocations = SharedStorageLocations::defaultShared(PinloomSharedIdentifiers::appGroupID);
    env.installation = std::make_shared<BundleEngineInstallation>(mainBundle, engineFolder);
    env.resourceDirectory = mainBundle + "/Contents/Resources";
    env.loadVoiceSettings = [] { return VoiceSettings::load(PinloomSharedIdentifiers::appGroupID); };
    // Voice learning's side of the cloud pass.
    // The hotword caches tell common words from rare ones by the system dictionary of the embedded engine.
    env.makeVoiceLearningLink = [dictionaries = mainBundle + "/Contents/Helpers/PinloomEngine.app/Contents/Resources"](
                                    const SharedStorageLocations& locations) {
        return std::make_shared<VoiceLearningSyncLink>(locations, dictionaries);
    };
    // The loop is captured as a plain pointer, so it must outlive the environment and the manager
    // made from it.
    env.makeSyncManager = [loop = &mainLoop](const SharedStorageLocations& locations,
                                             std::shared_ptr<sync::VoiceLearningLink> link) {
        return RuntimeSyncManager::standard(locations, std::move(link),
                                            std::string(PinloomSharedIdentifiers::appGroupID), nullptr, loop);
    };
    return env;
}

// A controller's entry in the table, removed when the registration goes.
class PinloomIMKitRuntime::Registration final : public ControllerRegistration {
public:
    Registration(std::weak_ptr<PinloomIMKitRuntime> runtime, RuntimeController* controller)
        : runtime_(std::move(runtime)), controller_(controller) {}
    // If the runtime is already gone there is no table left to clean. The guard is declared after
    // `runtime`, so lock_ is released before the reference that keeps it alive.
    ~Registration() override {
        if (auto runtime = runtime_.lock()) {
            std::lock_guard guard(runtime->lock_);
            std::erase(runtime->activeControllers_, controller_);
        }
    }

private:
    std::weak_ptr<PinloomIMKitRuntime> runtime_;
    RuntimeController* controller_;
};

std::shared_ptr<PinloomIMKitRuntime> PinloomIMKitRuntime::make(RuntimeEnvironment environment) {
    // Whatever the host, its candidates and notices go somewhere it chose.
    if (!environment.makeCandidatePanel || !environment.makeToastHUD)
        throw std::invalid_argument("the runtime needs the host's candidate panel and toasts");
    std::shared_ptr<PinloomIMKitRuntime> runtime(new PinloomIMKitRuntime(std::move(environment)));
    // Has to follow construction: weak_from_this() is empty until a shared_ptr owns the object,
    // and the observers would then hold a pointer that never locks.
    runtime->installObservers();
    return runtime;
}

PinloomIMKitRuntime& PinloomIMKitRuntime::makeShared(RuntimeEnvironment environment) {
    auto& owner = sharedRuntimeOwner();
    // A second call throws instead of replacing the runtime, whose reference callers may have
    // kept. The check takes no lock, so make the runtime from one thread.
    if (owner) throw std::logic_error("the runtime is made once per process");
    owner = make(std::move(environment));
    *sharedRuntimeSlot() = owner;
    return *owner;
}

// The temporary strong pointer ends with this function; the returned reference relies on the
// process-wide owner.
PinloomIMKitRuntime& PinloomIMKitRuntime::shared() {
    auto runtime = sharedRuntimeSlot()->lock();
    if (!runtime) throw std::logic_error("the runtime has not been made");
    return *runtime;
}

// Fills each gap in the environment with a default, so later code can use these services without
// testing for null. The order matters where one default is built from another.
PinloomIMKitRuntime::PinloomIMKitRuntime(RuntimeEnvironment environment) : env_(std::move(environment)) {
    if (!env_.mainLoop) throw std::invalid_argument("the runtime needs a main loop");
    // A manager supplied by the host wins over the factory, and the voice learning link is built
    // only when the factory is used.
    if (!env_.syncManager && env_.makeSyncManager) {
        auto link = env_.makeVoiceLearningLink ? env_.makeVoiceLearningLink(env_.sharedLocations)
                                               : std::make_shared<sync::NoVoiceLearning>();
        env_.syncManager = env_.makeSyncManager(env_.sharedLocations, std::move(link));
    }
    // Covers both a missing factory and one that returned null.
    if (!env_.syncManager) env_.syncManager = std::make_shared<NullSyncManager>();
    if (!env_.voiceLearningStore) env_.voiceLearningStore = std::make_shared<VoiceLearningStore>(env_.sharedLocations);
    if (!env_.sentenceRanker) env_.sentenceRanker = MacSentenceRanker::shared();
    if (!env_.appLanguageMemory)
        env_.appLanguageMemory = std::make_shared<AppLanguageMemoryStore>(platform::UserDefaults::standard());
    if (!env_.power) env_.power = std::make_shared<platform::SimulatedPowerState>();
    if (!env_.abbreviationsEnabled) env_.abbreviationsEnabled = [] { return AbbreviationPreference::isEnabled(); };
    if (!env_.loadVoiceSettings) env_.loadVoiceSettings = [] { return VoiceSettings::defaultSettings(); };
    if (!env_.observe) {
        // The observation lasts as long as the returned token; the destructor ends it by resetting
        // the token.
        env_.observe = [](const std::string& name, std::function<void()> handler) -> std::shared_ptr<void> {
            return std::make_shared<DarwinNotificationToken>(name, std::move(handler));
        };
    }
    engineQueue_ = std::make_unique<platform::SerialQueue>(engineQueueLabel);
    backgroundQueue_ =
        std::make_unique<platform::SerialQueue>("mereloft.pinloom.utility", platform::SerialQueue::Priority::utility);
    // A cycle reads and writes files and waits on the cloud: never on the main loop.
    syncQueue_ =
        std::make_unique<platform::SerialQueue>("mereloft.pinloom.sync", platform::SerialQueue::Priority::utility);
    if (env_.installation) {
        // Read once and not changed afterwards in this code, so the engine queue can use both
        // without lock_.
        embeddedEngine_ = env_.installation->embedded();
        hostRevision_ = env_.installation->hostRevision();
    }
    // Depends on embeddedEngine_ and so comes after the installation has been read. Without an
    // embedded engine the check receives no path at all.
    if (!env_.signatureCheck)
        env_.signatureCheck = std::make_shared<EmbeddedOnlySignatureCheck>(
            embeddedEngine_ ? std::optional<std::string>(embeddedEngine_->url) : std::nullopt);
    cachedVoiceSettings_ = env_.loadVoiceSettings();
}

PinloomIMKitRuntime::~PinloomIMKitRuntime() {
    syncTimer_.cancel();
    // Observers first, so no notice reaches a runtime on its way out.
    engineToken_.reset();
    darwinToken_.reset();
    abbreviationToken_.reset();
    voiceSettingsToken_.reset();
    accountObserver_.reset();
    switchToken_.reset();
    // The notice connection's thread is joined here; it waits at most one connection attempt.
    pushListener_.reset();
    // During destruction a weak pointer to the runtime no longer locks, so a task still in a queue
    // cannot take hold of the object being torn down.
    engineQueue_.reset();
    backgroundQueue_.reset();
    syncQueue_.reset();
    // What the in-process sessions learned is in its queues before the process ends.
    queueWriter_->finish();
}

// Runs `work` later on the main loop, even when called from that loop, and drops it if the runtime
// has gone by then. It needs weak_from_this(), so it is of no use inside the constructor.
template <class Work>
void PinloomIMKitRuntime::postToMain(Work work) {
    env_.mainLoop->post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void PinloomIMKitRuntime::installObservers() {
    const std::weak_ptr<PinloomIMKitRuntime> weak = weak_from_this();
    // Handlers keep the loop pointer themselves, so posting needs no strong reference to the
    // runtime.
    platform::MainLoop* loop = env_.mainLoop;
    abbreviationToken_ = env_.observe(std::string(AbbreviationPreference::didChange), [weak, loop] {
        // Asks expired() instead of locking: a strong reference taken on the notifying thread
        // could turn out to be the last and destroy the runtime there.
        if (weak.expired()) return;
        loop->post([weak] {
            if (auto self = weak.lock()) self->applyAbbreviationPreference();
        });
    });
    // Unlike its neighbours this handler works on the notifying thread: the settings are reloaded
    // there under lock_, and only the part that touches dictation is posted.
    voiceSettingsToken_ = env_.observe(voiceSettingsUpdatedNotification, [weak] {
        if (auto self = weak.lock()) self->handleVoiceSettingsChange();
    });
    darwinToken_ = env_.observe(
        std::string(PinloomSharedIdentifiers::userDictUpdatedNotification),
        [weak, loop, userDict = env_.sharedLocations.userDictURL(), userBigram = env_.sharedLocations.userBigramURL()] {
            if (weak.expired()) return;
            // The reload walks the controllers and refreshes what they show, so it belongs on the
            // main loop.
            loop->post([weak, userDict, userBigram] {
                if (auto self = weak.lock()) self->reloadUserDictionaries(userDict, userBigram);
            });
        });
}

void PinloomIMKitRuntime::start() {
    // Called for its side effect of creating the settings; the result is not needed here.
    rankingSettings();
    // Creating the clipboard manager also creates the sync scheduler, so from here on both exist.
    clipboardManager().start();
    accountObserver_ = syncManager().observeAccountChanges([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->postToMain([](PinloomIMKitRuntime& runtime) { runtime.handleAccountChange(); });
    });
    scheduleSyncTimer();
    // The word-sync and clipboard switches live in the standard settings; every change of them is a
    // chance that one moved.
    // The notice may come on any thread; the runtime is taken only on the main loop.
    switchToken_ = env_.observe(platform::UserDefaults::standard().didChangeNotification(),
                                [weak = weak_from_this(), loop = env_.mainLoop] {
                                    if (weak.expired()) return;
                                    loop->post([weak] {
                                        if (auto self = weak.lock()) self->handleSyncSwitchChange();
                                    });
                                });
    // Brings the listener up if sync is already on. Later changes of the switch arrive through
    // switchToken_ above.
    updatePushListener();
    // Posted, so the first cycle is asked for after start() has returned and without a toast.
    postToMain([](PinloomIMKitRuntime& runtime) { runtime.syncNow(false); });
    updateChecker().start();
    engineToken_ = env_.observe(std::string(MacEnginePackage::updateNotification), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->postToMain([](PinloomIMKitRuntime& runtime) { runtime.refreshEngine(); });
    });
    // The first engine selection. Until it has finished there is no worker, and makeSession hands
    // out in-process sessions.
    postToMain([](PinloomIMKitRuntime& runtime) { runtime.refreshEngine(); });
    // Works off whatever the voice learning queue already holds at launch.
    postToMain([](PinloomIMKitRuntime& runtime) { runtime.processVoiceLearningQueue(); });
}

void PinloomIMKitRuntime::scheduleSyncTimer() {
    // Cancelling first lets a repeated call replace the timer instead of adding a second one.
    syncTimer_.cancel();
    syncTimer_ = env_.mainLoop->scheduleRepeating(
        syncInterval,
        [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->postToMain([](PinloomIMKitRuntime& runtime) { runtime.syncTimerFired(); });
        },
        syncTolerance);
}

void PinloomIMKitRuntime::handleAccountChange() {
    // The stored result belonged to the account used before, so it is cleared even while sync is
    // off.
    lastSyncResult_.reset();
    if (syncManager().isCloudWordSyncEnabled()) syncScheduler().changed();
}

void PinloomIMKitRuntime::handleSyncSwitchChange() {
    updatePushListener();
    // The settings window in its own process writes the auto-collect switch too.
    clipboardManager().storedSettingsChanged();
}

// Creates the listener the first time sync is found on. Afterwards the same one is kept and told
// about each change, so switching off silences it without destroying it.
void PinloomIMKitRuntime::updatePushListener() {
    const bool enabled = syncManager().isCloudWordSyncEnabled();
    if (!pushListener_) {
        if (!enabled) return;
        auto service = syncManager().pushService();
        // Without a push service nothing is stored, so the next settings change tries again.
        if (!service) return;
        // Notices arrive on the service's thread; the push path itself runs on the main loop.
        pushListener_ = std::make_unique<sync::DictionaryPushListener>(
            std::move(service), [weak = weak_from_this(), loop = env_.mainLoop](const std::optional<std::string>& id) {
                loop->post([weak, id] {
                    if (auto self = weak.lock()) DictionaryPushDelegate(*self).didReceiveRemoteNotification(id);
                });
            });
    }
    pushListener_->setSyncEnabled(enabled);
}

void PinloomIMKitRuntime::syncTimerFired() {
    // In low power mode the tick is skipped altogether, and the timer keeps running for the next
    // one.
    if (env_.power->isLowPowerModeEnabled()) return;
    // The check takes the ledger's lock and reads its whole state, and waits for a cycle that holds
    // it: it runs on the sync queue, so keys never wait for it.
    syncQueue_->async([manager = env_.syncManager, loop = env_.mainLoop, weak = weak_from_this()] {
        // The task keeps the manager alive through its own shared pointer, so the check can finish
        // even if the runtime goes meanwhile.
        bool changed = false;
        try {
            changed = manager->maintenanceChanged();
        } catch (const std::exception&) {
            return;  // the next tick tries again
        }
        if (!changed) return;
        // The check's result goes back to the main loop, where the scheduler is created and asked.
        loop->post([weak] {
            if (auto self = weak.lock()) self->syncScheduler().changed();
        });
    });
}

// Engine selection.

std::shared_ptr<EngineWorker> PinloomIMKitRuntime::engineWorker() const {
    // Returns a copy made under the lock, so the caller's worker stays alive even if a new
    // selection replaces it a moment later.
    std::lock_guard guard(lock_);
    return engineWorker_;
}

// Selects on the engine queue, then adopts on the main loop and answers there with the running
// release, or nullopt when none runs. If the runtime goes away in between, `answer` is not called.
void PinloomIMKitRuntime::refreshEngine(std::function<void(std::optional<MacEngineVersion> running)> answer) {
    // The closure is mutable so that `answer` can be moved on into the second step; in a const
    // closure the move would be a copy.
    engineQueue_->async([weak = weak_from_this(), answer = std::move(answer)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->selectEngine();
        self->postToMain([answer = std::move(answer)](PinloomIMKitRuntime& runtime) {
            runtime.adoptSelectedEngine();
            if (!answer) return;
            const auto worker = runtime.engineWorker();
            // Asked afresh, because the worker may have stopped between its selection and this
            // post.
            answer(worker && worker->isRunning() ? std::optional(worker->package().release) : std::nullopt);
        });
    });
}

// Tries the candidates in order and installs the first that passes the check and starts. Must run
// on the engine queue, which makes selections follow one another and is the only place that
// touches rejectedEngines_.
void PinloomIMKitRuntime::selectEngine() {
    // embeddedEngine_ is set only when there is an installation, so this test also covers the use
    // of env_.installation below.
    if (!embeddedEngine_ || !hostRevision_) return;
    std::vector<MacEnginePackage> candidates;
    // Keeps only releases above the embedded one and preserves their order. With 1.4 embedded and
    // 1.5 and 1.3 installed, the list becomes 1.5, then the embedded 1.4 as the last resort.
    for (auto& package : env_.installation->installedEngines(*hostRevision_))
        if (package.release > embeddedEngine_->release) candidates.push_back(std::move(package));
    candidates.push_back(*embeddedEngine_);

    const auto current = engineWorker();
    const bool currentRunning = current && current->isRunning();
    for (const auto& candidate : candidates) {
        // Nothing here takes an entry out again, so a package that failed once is passed over for
        // the rest of the runtime's life.
        if (rejectedEngines_.count(candidate.url)) continue;
        // Better candidates were tried earlier in the loop, so the running engine stays. If it has
        // stopped without being rejected, a new worker is made for the same package.
        if (current && current->package().url == candidate.url && currentRunning) return;
        try {
            // Must precede the worker: a package that fails the check throws here and never
            // reaches EngineWorker.
            env_.signatureCheck->verify(candidate, std::string(MacEnginePackage::bundleID));
            auto worker = std::make_shared<EngineWorker>(
                candidate, env_.sharedLocations,
                [weak = weak_from_this()](const std::string& url) {
                    if (auto self = weak.lock()) self->engineDidDisconnect(url);
                },
                env_.deadlines);
            std::shared_ptr<EngineWorker> previous;
            {
                std::lock_guard guard(lock_);
                // The old worker is moved out under the lock but destroyed after it. Destroying it
                // inside could deadlock if its shutdown led back to code that takes lock_.
                previous = std::exchange(engineWorker_, std::move(worker));
            }
            return;  // the previous worker ends here, outside the lock, once no session holds it
        } catch (const std::exception& error) {
            // A refused signature and a failed start are treated alike: remember the package, log
            // the reason and go on to the next candidate.
            rejectedEngines_.insert(candidate.url);
            engineLog().error("Could not start engine build " + std::to_string(candidate.release.build) + ": " +
                              error.what());
        }
    }
    // Reached when no candidate could be used. An engine that still runs is kept, for instance one
    // whose folder has since been removed.
    if (currentRunning) return;
    // Declared before the guard, so it is destroyed after the guard and the old worker ends with
    // lock_ released.
    std::shared_ptr<EngineWorker> previous;
    std::lock_guard guard(lock_);
    previous = std::exchange(engineWorker_, nullptr);
}

// Rejects the package that dropped its connection and asks for a new selection. If an installed
// 1.5 disconnects, the next selection passes over it and comes to the embedded engine, unless
// another newer release is left.
void PinloomIMKitRuntime::engineDidDisconnect(const std::string& packageURL) {
    // Called with the worker's lock held: only queue the work.
    engineQueue_->async([weak = weak_from_this(), packageURL] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->lock_);
            // A late notice from a worker that has already been replaced is ignored; acting on it
            // would start a needless selection.
            if (!self->engineWorker_ || self->engineWorker_->package().url != packageURL) return;
        }
        self->rejectedEngines_.insert(packageURL);
        self->postToMain([](PinloomIMKitRuntime& runtime) { runtime.refreshEngine(); });
    });
}

// Runs on the main loop after each selection. Passes the running release to the update checker, or
// nullopt when none runs, and then offers the new engine to the controllers.
void PinloomIMKitRuntime::adoptSelectedEngine() {
    const auto worker = engineWorker();
    std::optional<MacEngineVersion> release;
    if (worker && worker->isRunning()) release = worker->package().release;
    updateChecker().setEngineRelease(release);
    // Made once, and only after an engine has run: before that, sessions are in-process ones and
    // have nothing to fall back from.
    if (release && !readyFallback_) {
        // A session for the switch should the engine stop answering, prepared off the main loop so the
        // first switch finds the dictionaries open and warm.
        const auto& shared = env_.sharedLocations;
        readyFallback_ = std::make_unique<ReadyFallback>(
            [weak = weak_from_this(), deltaLog = shared.deltaLogURL(), bigramDeltaLog = shared.bigramDeltaLogURL()] {
                auto self = weak.lock();
                return self ? self->makeInProcessSession(deltaLog, bigramDeltaLog) : nullptr;
            },
            ReadyFallback::filesReadBySessions(shared));
    }
    // Each controller applies its own idle rule and asks makeSession for the replacement.
    for (RuntimeController* controller : controllersSnapshot()) {
        // An injected session was chosen by its controller's creator and is not replaced by the
        // engine's choice.
        if (controller->usesInjectedSession()) continue;
        controller->swapSessionIfIdle();
    }
}

// Sessions and dictionaries.

std::unique_ptr<MacInputSession> PinloomIMKitRuntime::makeSession(std::unique_ptr<MacInputSession> existing) {
    // The order of preference is an existing session that still fits, a new session on the running
    // worker, the existing session after all, and last a new in-process one.
    const auto worker = engineWorker();
    // With no engine to move to, replacing the session would gain nothing.
    if (existing && !worker) return existing;
    // dynamic_cast of a null pointer gives null, so `existing` needs no test of its own. A session
    // on the current worker is kept; one on an earlier worker falls through and is replaced.
    if (const auto* remote = dynamic_cast<const WorkerInputSession*>(existing.get());
        remote && remote->worker() == worker)
        return existing;

    // The fallback of a worker session. When it has no session to give, the worker session shows
    // nothing and lets the keys through instead of ending the process.
    auto fallback = [weak = weak_from_this(), deltaLog = env_.sharedLocations.deltaLogURL(),
                     bigramDeltaLog = env_.sharedLocations.bigramDeltaLogURL()](
                        bool abbreviations) -> std::unique_ptr<InputSession> {
        auto self = weak.lock();
        if (!self) return nullptr;
        // The prepared session is used once it is set up; before that one is built on the spot,
        // which may have to open the dictionaries first.
        if (self->readyFallback_) return self->readyFallback_->take(abbreviations);
        auto session = self->makeInProcessSession(deltaLog, bigramDeltaLog);
        // The new session starts with the stored preference, so it is set to the value the worker
        // session asked for.
        if (session) session->setAbbreviationsEnabled(abbreviations);
        return session;
    };
    if (worker && worker->isRunning()) {
        auto remote = std::make_unique<WorkerInputSession>(worker, env_.sharedLocations.userDictURL(), fallback,
                                                           env_.abbreviationsEnabled());
        if (remote->open()) return remote;
        // Dropped silently; a transport failure has already set a new selection going.
    }
    // The engine could not be used, but the session in hand still can, so the controller does not
    // lose it.
    if (existing) return existing;
    auto local = makeInProcessSession(env_.sharedLocations.deltaLogURL(), env_.sharedLocations.bigramDeltaLogURL());
    // Null happens only when the dictionaries cannot be opened; callers must be ready for it.
    if (!local) return nullptr;
    return std::make_unique<InProcessInputSession>(std::move(local));
}

// Each session gets its own delta logs, opened on the paths passed in, and shares the dictionary
// bundle and the queue writer with the others. Returns null when there is no bundle.
std::unique_ptr<InputSession> PinloomIMKitRuntime::makeInProcessSession(const std::string& deltaLogURL,
                                                                        const std::string& bigramDeltaLogURL) {
    auto dictionaries = bundle();
    if (!dictionaries) return nullptr;
    return std::make_unique<InputSession>(
        dictionaries, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
        std::make_shared<DeltaLog>(deltaLogURL), std::make_shared<DeltaLog>(bigramDeltaLogURL),
        UserDictOverlay(kOverlayCapacity), env_.abbreviationsEnabled(),
        std::make_shared<DateTimeFormatUsageStore>(env_.sharedLocations.dateTimeFormatUsageURL()),
        InputSession::NowProvider{}, nullptr, nullptr, queueWriter_);
}

// The embedded engine's own resources come first, so in-process sessions read the same system
// dictionaries as that engine.
std::optional<std::string> PinloomIMKitRuntime::dictionaryDirectory() const {
    if (embeddedEngine_) return embeddedEngine_->url + "/Contents/Resources";
    return env_.resourceDirectory;
}

// Opens the dictionaries at the first call and returns the cached bundle from then on. A failure
// is not remembered.
std::shared_ptr<const DictionaryBundle> PinloomIMKitRuntime::bundle() {
    {
        std::lock_guard guard(lock_);
        if (bundle_) return bundle_;
    }
    const auto directory = dictionaryDirectory();
    if (!directory) return nullptr;
    std::shared_ptr<const DictionaryBundle> opened;
    try {
        // Opened without the lock, so a slow disk does not hold up other users of lock_.
        opened = DictionaryBundle::open(*directory, env_.sharedLocations.userDictURL(),
                                        env_.sharedLocations.userBigramURL(), false);
    } catch (const std::exception&) {
        return nullptr;  // the next call tries again
    }
    // English words and emoji of the in-process engine come from the same folder.
    if (CoreResources::directory() != *directory) CoreResources::setDirectory(*directory);
    std::lock_guard guard(lock_);
    // Two threads may both have opened a bundle. The first to get here stores its own, the other's
    // is discarded, and both return the stored one, so sessions share one bundle.
    if (!bundle_) bundle_ = std::move(opened);
    return bundle_;
}

void PinloomIMKitRuntime::reloadUserDictionaries(const std::string& userDictURL, const std::string& userBigramURL) {
    bool cached;
    {
        std::lock_guard guard(lock_);
        // With nothing cached there is nothing to replace: the next bundle() call reads the new
        // files by itself.
        cached = bundle_ != nullptr;
    }
    if (cached) {
        std::shared_ptr<const DATReader> userDAT;
        try {
            // A user dictionary that fails to open leaves userDAT null, and the previous one is
            // carried over below.
            userDAT = DATReader::open(userDictURL, false, platform::MappedFile::Mode::copy);
        } catch (const std::exception&) {}
        std::shared_ptr<const UserBigramReader> userBigram;
        std::error_code error;
        // The bigram file is treated differently: when it is missing or fails to open, null is
        // passed on and the old bigrams are not kept.
        if (std::filesystem::exists(userBigramURL, error)) {
            try {
                userBigram = UserBigramReader::open(userBigramURL, false);
            } catch (const std::exception&) {}
        }
        // Declared before the guard, so the old bundle is released after the lock, on which other
        // threads may be waiting.
        std::shared_ptr<const DictionaryBundle> replaced;
        std::lock_guard guard(lock_);
        // Tested again, because lock_ was free while the files were being read.
        if (bundle_) {
            replaced = std::exchange(
                bundle_, bundle_->replacingUserDictionaries(userDAT ? userDAT : bundle_->userDAT(), userBigram));
        }
    }
    // A session prepared in advance was built on the old dictionaries. This applies even when no
    // bundle was cached.
    if (readyFallback_) readyFallback_->invalidate();
    for (RuntimeController* controller : controllersSnapshot()) {
        if (controller->usesInjectedSession()) continue;
        // The history goes first because it rests on the old words, then the session reloads, and
        // the refresh comes last so that it shows the reloaded session's results.
        controller->resetSentenceHistory();
        if (auto* session = controller->session()) session->reloadUserDictionary(userDictURL);
        controller->refreshFromSession();
    }
    managerWindowController().reloadIfVisible();
}

void PinloomIMKitRuntime::applyAbbreviationPreference() {
    for (RuntimeController* controller : controllersSnapshot()) {
        auto* session = controller->session();
        if (!session) continue;
        const bool enabled = env_.abbreviationsEnabled();
        // Sessions already in the wanted state are left alone, so their candidates are not rebuilt
        // without need.
        if (enabled == session->abbreviationsEnabled()) continue;
        session->setAbbreviationsEnabled(enabled);
        controller->refreshFromSession();
    }
}

// Services.

std::vector<RuntimeController*> PinloomIMKitRuntime::controllersSnapshot() const {
    // Callers walk this copy with the lock released. Holding lock_ while calling into a controller
    // would deadlock as soon as the controller registered, dropped its registration or asked for
    // the engine worker.
    std::lock_guard guard(lock_);
    return activeControllers_;
}

// The caller must keep the returned object, as its destruction removes the controller. A
// controller is listed once however often it registers, and the first of its registrations to go
// takes it out. The table holds a plain pointer, so the registration must end before the
// controller does.
std::unique_ptr<ControllerRegistration> PinloomIMKitRuntime::registerController(RuntimeController& controller) {
    {
        std::lock_guard guard(lock_);
        if (std::find(activeControllers_.begin(), activeControllers_.end(), &controller) == activeControllers_.end())
            activeControllers_.push_back(&controller);
    }
    return std::make_unique<Registration>(weak_from_this(), &controller);
}

RuntimeController* PinloomIMKitRuntime::controllerForCandidateSession(const platform::Uuid& id) const {
    for (RuntimeController* controller : controllersSnapshot())
        if (controller->candidateSessionID() == id) return controller;
    // No controller has that session any more, for example because its window closed before the
    // reply came.
    return nullptr;
}

const std::shared_ptr<MacRankingSettings>& PinloomIMKitRuntime::rankingSettings() {
    // The settings are stored in the runtime and keep the cancel closure, so a strong reference in
    // that closure would form a cycle and neither would be freed.
    if (!rankingSettings_)
        rankingSettings_ =
            makeStandardRankingSettings(mainLoop(), sharedLocations(), env_.sentenceRanker, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->cancelSentenceRankingTasks();
            });
    return rankingSettings_;
}

void PinloomIMKitRuntime::cancelSentenceRankingTasks() {
    for (RuntimeController* controller : controllersSnapshot()) controller->cancelSentenceRankingTask();
}

VoiceSettings PinloomIMKitRuntime::voiceSettings() const {
    // Hands out a copy, so any thread may read it while another thread reloads.
    std::lock_guard guard(lock_);
    return cachedVoiceSettings_;
}

void PinloomIMKitRuntime::reloadVoiceSettings() {
    // Loaded before the lock is taken, so readers do not wait for storage.
    VoiceSettings settings = env_.loadVoiceSettings();
    std::lock_guard guard(lock_);
    cachedVoiceSettings_ = std::move(settings);
}

void PinloomIMKitRuntime::handleVoiceSettingsChange() {
    reloadVoiceSettings();
    // A live connection prepared with the old settings is dropped.
    postToMain([](PinloomIMKitRuntime& runtime) {
        // Looks at the member instead of calling dictation(), which would create the link merely
        // to release a connection it does not have.
        if (runtime.dictation_) runtime.dictation_->releaseStandby(std::nullopt);
    });
}

void PinloomIMKitRuntime::publishSyncResult(const SyncOutcome& outcome) {
    // A cycle may end after sync was switched off; its result is then cleared instead of being
    // kept as the latest.
    if (syncManager().isCloudWordSyncEnabled()) {
        lastSyncResult_ = outcome;
    } else {
        lastSyncResult_.reset();
    }
    const auto* report = std::get_if<sync::SyncCycleReport>(&outcome);
    // A failed cycle has no report and so nothing to refresh the hotwords from.
    if (!report) return;
    syncManager().refreshDictionaryHotwords(*report, false);
}

// Asks for a cycle at once. The outcome is stored by the action in syncScheduler(); the callback
// here only shows it, and does nothing without `showingToast`.
void PinloomIMKitRuntime::syncNow(bool showingToast) {
    syncScheduler().synchronizeImmediately([weak = weak_from_this(),
                                            showingToast](const MacWordSyncScheduler::Outcome& outcome) {
        auto self = weak.lock();
        if (!self || !showingToast) return;
        std::string text;
        if (const auto* report = std::get_if<sync::SyncCycleReport>(&outcome)) {
            text = syncFinishedToastText(*report);
        } else {
            text = syncFailedToastText(SyncError{sync::localizedDescription(std::get<std::exception_ptr>(outcome))});
        }
        self->toastHUD().show(text, std::nullopt, syncToastDuration);
    });
}

// The way in for callers off the main loop: syncNow itself uses the scheduler directly.
void PinloomIMKitRuntime::requestSync(bool showingToast) {
    postToMain([showingToast](PinloomIMKitRuntime& runtime) { runtime.syncNow(showingToast); });
}

// Processes the queue in the background and asks for a sync if that handled any events. `done`
// runs on the main loop in each case, even after a failure or when the runtime has gone, so a
// caller can wait for it.
void PinloomIMKitRuntime::processVoiceLearningQueue(std::function<void()> done) {
    backgroundQueue_->async(
        [weak = weak_from_this(), store = env_.voiceLearningStore, loop = env_.mainLoop, done = std::move(done)] {
            VoiceLearningProcessResult result;
            try {
                result = store->processQueue(true);
            } catch (const std::exception&) {
                // A failure counts as nothing processed, so the post below does not ask for a
                // sync.
                result.processedEventCount = 0;
            }
            loop->post([weak, processed = result.processedEventCount, done] {
                auto self = weak.lock();
                if (self && processed > 0) self->syncScheduler().changed();
                if (done) done();
            });
        });
}

CandidatePanel& PinloomIMKitRuntime::candidatePanel() {
    if (!candidatePanel_) candidatePanel_ = env_.makeCandidatePanel();
    return *candidatePanel_;
}

ToastHUD& PinloomIMKitRuntime::toastHUD() {
    if (!toastHUD_) {
        // The toast factory takes the panel by reference, so the panel must exist first.
        auto& panel = candidatePanel();
        toastHUD_ = env_.makeToastHUD(panel);
    }
    return *toastHUD_;
}

// Without a factory from the host, a checker that knows only the host's release takes its place.
UpdateChecker& PinloomIMKitRuntime::updateChecker() {
    if (!updateChecker_)
        updateChecker_ = env_.makeUpdateChecker ? env_.makeUpdateChecker(*this)
                                                : std::make_unique<NullUpdateChecker>(env_.hostRelease);
    return *updateChecker_;
}

MacWordSyncScheduler& PinloomIMKitRuntime::syncScheduler() {
    if (!syncScheduler_) {
        // A cycle runs on the sync queue; its outcome reaches the runtime on the main loop before the
        // scheduler hands it to its waiters. The action keeps the sync manager and holds the runtime
        // weakly, taking it only on the main loop.
        MacWordSyncScheduler::Perform perform = [manager = env_.syncManager, queue = syncQueue_.get(),
                                                 loop = env_.mainLoop,
                                                 weak = weak_from_this()](MacWordSyncScheduler::Completion done) {
            // The closure holds the manager by shared pointer but the queue by plain pointer,
            // because the queue belongs to the runtime.
            queue->async([manager, loop, weak, done = std::move(done)] {
                try {
                    const sync::SyncCycleReport report = manager->synchronizeNow(true, true);
                    // Posted before `done` is called. The loop runs posts in order, so a waiter
                    // that `done` posts there sees the stored result already updated.
                    loop->post([weak, report] {
                        if (auto self = weak.lock()) self->publishSyncResult(report);
                    });
                    done(report);
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    // Observers of the stored result get the error as text, while `done` below
                    // receives the exception itself and can rethrow it.
                    loop->post([weak, failure = SyncError{sync::localizedDescription(error)}] {
                        if (auto self = weak.lock()) self->publishSyncResult(failure);
                    });
                    done(error);
                }
            });
        };
        // The host's factory receives the same intervals and action as the default, so a
        // replacement scheduler runs the same cycle.
        syncScheduler_ =
            env_.makeSyncScheduler
                ? env_.makeSyncScheduler(syncMinimumInterval, syncBurstDelay, std::move(perform))
                : MacWordSyncScheduler::make(*env_.mainLoop, syncMinimumInterval, syncBurstDelay, std::move(perform));
    }
    return *syncScheduler_;
}

MacVoiceDictationCoordinator& PinloomIMKitRuntime::voiceCoordinator() { return dictation()->coordinator(); }

const std::shared_ptr<CoordinatorDictationLink>& PinloomIMKitRuntime::dictation() {
    if (dictation_) return dictation_;
    // The coordinator (made when a controller first needs it) and its closures hold the runtime
    // weakly: controllers may keep the front end a little longer than the runtime lives.
    std::weak_ptr<PinloomIMKitRuntime> weak = weak_from_this();
    // Runs later, when the coordinator is first needed, so it carries its own copies of the
    // services, secrets and locations.
    auto makeCoordinator = [weak, &loop = *env_.mainLoop, dictation = env_.dictation,
                            secrets = env_.dictationSecrets.value_or(VoiceSecretStore::production()),
                            locations = env_.sharedLocations] {
        // Starts from the host's services and overrides two of them, whatever the host put there,
        // so settings and toasts go through the runtime.
        MacVoiceDictationCoordinator::Services services = dictation;
        services.loadSettings = [weak] {
            auto runtime = weak.lock();
            // After the runtime has gone a controller may still ask for settings; the defaults
            // give it a usable answer.
            return runtime ? runtime->voiceSettings() : VoiceSettings::defaultSettings();
        };
        services.toast = [weak](const std::string& text, const imk::Rect& near, double seconds) {
            if (auto runtime = weak.lock()) runtime->toastHUD().show(text, near, seconds);
        };
        return std::make_unique<MacVoiceDictationCoordinator>(loop, secrets, locations, std::move(services));
    };
    CoordinatorDictationLink::Process process;
    process.settings = [weak] {
        auto runtime = weak.lock();
        return runtime ? runtime->voiceSettings() : VoiceSettings::defaultSettings();
    };
    process.locations = env_.sharedLocations;
    process.processLearningQueue = [weak] {
        // Calls the version without a `done`: the link is not told when the queue has been worked
        // off.
        if (auto runtime = weak.lock()) runtime->processVoiceLearningQueue();
    };
    dictation_ = std::make_shared<CoordinatorDictationLink>(std::move(makeCoordinator), std::move(process));
    return dictation_;
}

ClipboardQuickAdd& PinloomIMKitRuntime::clipboardManager() {
    if (!clipboardManager_) {
        // The clipboard gets the runtime's own scheduler, so its additions and the timer's
        // requests share one minimum interval.
        auto& scheduler = syncScheduler();
        clipboardManager_ = env_.makeClipboardManager ? env_.makeClipboardManager(syncManager(), scheduler)
                                                      : std::make_unique<NullClipboardQuickAdd>();
        // Set on the null version too, so the rest of the runtime need not know which one it has.
        // The closure is weak because the runtime owns the manager.
        clipboardManager_->setOnStatusToast([weak = weak_from_this()](const std::string& text) {
            if (auto self = weak.lock()) self->toastHUD().show(text, std::nullopt, clipboardToastDuration);
        });
    }
    return *clipboardManager_;
}

SettingsWindow& PinloomIMKitRuntime::managerWindowController() {
    if (!managerWindowController_)
        managerWindowController_ =
            env_.makeSettingsWindow ? env_.makeSettingsWindow() : std::make_unique<NullSettingsWindow>();
    return *managerWindowController_;
}

// Runs until a full pass finds no work. A queue task may post to the loop and a posted task may
// fill a queue: a refresh, for instance, selects on the engine queue and then posts its adoption.
// It runs the main loop itself, so it must be called on that loop's thread.
void PinloomIMKitRuntime::waitUntilSettled() {
    for (;;) {
        engineQueue_->waitUntilIdle();
        backgroundQueue_->waitUntilIdle();
        syncQueue_->waitUntilIdle();
        if (env_.mainLoop->runUntilIdle() == 0) {
            // One empty run of the loop is not enough, since a queue may have received work after
            // its own wait. The second round has to find the loop empty as well before this
            // returns.
            engineQueue_->waitUntilIdle();
            backgroundQueue_->waitUntilIdle();
            syncQueue_->waitUntilIdle();
            if (env_.mainLoop->runUntilIdle() == 0) return;
        }
    }
}

}  // namespace pinloom
