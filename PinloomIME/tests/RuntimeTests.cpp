// The runtime on the virtual clock: its start, the sync timer, engine selection over fake engine
// packages, sessions across an engine's death, and the reload after a dictionary sync.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "PinloomCore/storage/InputPreferences.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/imk/SimulatedTextClient.h"
#include "PinloomIME/runtime/DictionaryPushDelegate.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"
#include "PinloomIME/runtime/RuntimeInputController.h"
#include "PinloomIME/session/WorkerInputSession.h"
#include "PinloomIME/sim/KeyScript.h"
#include "PinloomIME/tests/FakeEngineSupport.h"
#include "PinloomIME/tests/RuntimeTestSupport.h"
#include "PinloomSync/cloud/MemoryCloudService.h"
#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/tests/TestSupport.h"

using namespace pinloom;

namespace {

const std::filesystem::path resources = std::filesystem::path(PINLOOM_BINARY_DIR) / "resources";
// Looks for the main dictionary file alone and takes it as the sign that the resources were built.
// Tests whose sessions may run in process call this first and skip without it, because those
// sessions need the dictionaries to turn letters into a composition.
bool haveDictionaries() { return std::filesystem::exists(resources / DictionaryBundle::mainDATFilename); }

// The parentheses matter: they build 64 copies of 'a', while braces would build a two-character
// string. The tests use it as an opaque revision that FakeInstallation compares for equality.
const std::string kRevision(64, 'a');
// The fixture's default for every test that passes no deadlines of its own. The test of an engine
// that goes silent copies it and lowers `open` alone.
const EngineDeadlines kPatientDeadlines{5, 5, 10, 2};

// One package of the stand-in engine with a release of its own, optionally with the dictionaries.
struct EnginePackage {
    EnginePackage(MacEngineVersion release, bool withDictionaries) : fake("", release) {
        std::ofstream(fake.executable().string() + ".conf")
            << "version " << release.version << "\nbuild " << release.build << "\nlookup false\n";
        if (withDictionaries) giveDictionaries();
    }
    void giveDictionaries() const {
        // A link instead of a copy, so each package gets the dictionaries at no cost. The call
        // throws if the name already exists, so a package can be given its dictionaries just once.
        // It succeeds even when the resources were not built, which leaves a link to nothing;
        // hence the separate haveDictionaries check.
        std::filesystem::create_directory_symlink(resources, fake.root() / "PinloomEngine.app/Contents/Resources");
    }
    const MacEnginePackage& package() const { return fake.package(); }
    FakePackage fake;
};

// What the runtime finds on disk, reduced to plain fields. Tests set them before the runtime
// selects an engine, and the fixture shares the object with the runtime, so a later change is seen
// at the next selection.
class FakeInstallation final : public EngineInstallation {
public:
    std::optional<MacEnginePackage> embeddedPackage;
    std::optional<std::string> revision = kRevision;
    std::vector<MacEnginePackage> installed;  // newest first
    std::optional<MacEnginePackage> embedded() const override { return embeddedPackage; }
    std::optional<std::string> hostRevision() const override { return revision; }
    std::vector<MacEnginePackage> installedEngines(const std::string& asked) const override {
        // An empty optional equals no string, so once `revision` is reset this returns no packages
        // whatever was asked. With kRevision in place, any other revision also gets an empty list.
        return asked == revision ? installed : std::vector<MacEnginePackage>{};
    }
};

// Passes every package but the refused ones, and remembers what it was asked.
class FakeSignatureCheck final : public EngineSignatureCheck {
public:
    std::set<std::string> refused;
    mutable std::vector<std::string> checked;
    void verify(const MacEnginePackage& package, const std::string& identifier) const override {
        EXPECT_EQ(identifier, MacEnginePackage::bundleID);
        // Recorded before the refusal, so `checked` lists refused packages too, in the order they
        // were tried. The tests read that order as the selection order and the length as proof
        // that nothing was checked twice.
        checked.push_back(package.url);
        if (refused.count(package.url)) throw EngineSignatureError("refused");
    }
};

// Cross-process notices within the test: a post calls every observer at once.
class NoticeHub {
public:
    // The returned token owns the handler and the hub keeps a weak reference to it, so a
    // subscription lasts exactly as long as the runtime holds the token. Dropping it is the whole
    // of unsubscribing. The function captures the hub itself, which therefore has to outlive its
    // observers; the fixture's member order sees to that.
    NotificationObserver observer() {
        return [this](const std::string& name, std::function<void()> handler) -> std::shared_ptr<void> {
            auto entry = std::make_shared<std::function<void()>>(std::move(handler));
            handlers_[name].push_back(entry);
            return entry;
        };
    }
    void post(const std::string& name) {
        // Locking keeps the handler alive for the length of its call, even if the call drops the
        // token. Expired entries are skipped and stay in the list. Handlers run on the posting
        // thread, so a test still has to run the loop before it looks for work that a handler put
        // there.
        for (const auto& weak : handlers_[name])
            if (auto handler = weak.lock()) (*handler)();
    }
    // Tells whether some runtime still holds a token for this name. The tests use it to see which
    // observers exist before start and which appear with it.
    bool isObserved(const std::string& name) {
        for (const auto& weak : handlers_[name])
            if (!weak.expired()) return true;
        return false;
    }

private:
    std::map<std::string, std::vector<std::weak_ptr<std::function<void()>>>> handlers_;
};

// A cycle's report with the figures the toast shows.
sync::SyncCycleReport cycleReport(int64_t words, int64_t bigrams, std::vector<std::string> channels,
                                  std::optional<std::string> notice) {
    sync::SyncCycleReport report;
    report.compiledUserWordCount = words;
    report.compiledUserBigramCount = bigrams;
    report.activeChannels = std::move(channels);
    report.cloudNotice = std::move(notice);
    return report;
}

// A sync manager whose outcomes the test dictates through public fields. It appends to the
// fixture's `events`, shared with the clipboard and update fakes, so that one list shows the order
// across all three. Calls may come from the runtime's own threads, so tests change the fields and
// read the results when the runtime is settled.
class RecordingSyncManager final : public SyncManager {
public:
    explicit RecordingSyncManager(std::vector<std::string>& events) : events_(events) {}
    // Runs on the runtime's sync queue while the test thread waits for it.
    sync::SyncCycleReport synchronizeNow(bool, bool) override {
        std::lock_guard guard(mutex_);
        events_.push_back("sync");
        // The event is recorded before the throw, so a failed cycle counts in syncs() like a good
        // one. `failure` stays set until the test clears it, and each cycle up to then fails with
        // the same text.
        if (failure) throw SyncFailure(*failure);
        return report;
    }
    bool maintenanceChanged() override {
        // Counted before the throw, so a failing check is still a check: in the timer test the
        // throwing tick is the third call and the one after it the fourth. The counter is atomic
        // because the call arrives on a thread other than the test's.
        ++maintenanceCalls;
        maintenanceThread = std::this_thread::get_id();
        if (maintenanceThrows) throw SyncFailure("ledger unreadable");
        return maintenanceResult;
    }
    void refreshDictionaryHotwords(const sync::SyncCycleReport&, bool) override { ++hotwordRefreshes; }
    bool isCloudWordSyncEnabled() const override { return cloudSyncEnabled; }
    std::string subscriptionID() const override { return "pinloom-user-dictionary-changes"; }
    std::shared_ptr<CloudService> pushService() const override { return push; }
    std::shared_ptr<void> observeAccountChanges(std::function<void()> handler) override {
        events_.push_back("observeAccount");
        // The handler is kept here and not in the token, so the test can call it directly to play
        // an account change. The returned token is a mere non-null placeholder, and letting go of
        // it does not unsubscribe.
        accountHandler = std::move(handler);
        return std::make_shared<int>(0);
    }

    sync::SyncCycleReport report;
    std::optional<std::string> failure;
    bool cloudSyncEnabled = true;
    bool maintenanceResult = true;
    bool maintenanceThrows = false;
    std::atomic<int> maintenanceCalls = 0;
    std::thread::id maintenanceThread;
    int hotwordRefreshes = 0;
    std::function<void()> accountHandler;
    std::shared_ptr<CloudService> push;

private:
    std::mutex mutex_;
    std::vector<std::string>& events_;
};

class RecordingClipboard final : public ClipboardQuickAdd {
public:
    explicit RecordingClipboard(std::vector<std::string>& events) : events_(events) {}
    void start() override { events_.push_back("clipboard"); }
    void setOnStatusToast(std::function<void(const std::string&)> toast) override { this->toast = std::move(toast); }
    std::function<void(const std::string&)> toast;

private:
    std::vector<std::string>& events_;
};

class RecordingUpdateChecker final : public UpdateChecker {
public:
    explicit RecordingUpdateChecker(std::vector<std::string>& events) : events_(events) {}
    void start() override { events_.push_back("updates"); }
    // Keeps the last value the runtime reported. Empty therefore means either that no report came
    // or that the last one said no engine runs, which is what the test of a silent engine looks
    // for.
    void setEngineRelease(std::optional<MacEngineVersion> release) override { engineRelease = std::move(release); }
    std::string currentVersionText() const override { return "v1.0.0 (1)"; }
    std::optional<MacEngineVersion> engineRelease;

private:
    std::vector<std::string>& events_;
};

class RecordingSettingsWindow final : public SettingsWindow {
public:
    void show(bool) override {}
    void reloadIfVisible() override { ++reloads; }
    int reloads = 0;
};

// A controller as the runtime sees it.
class FakeController final : public RuntimeController {
public:
    // Registers itself with the runtime while it is being built. `registration_` is the last
    // member, so the id and the session exist by the time the runtime can reach the controller,
    // and on destruction the controller leaves the runtime's table before its session goes. It
    // holds the runtime by reference and must be destroyed first, so tests declare it after the
    // runtime.
    FakeController(PinloomIMKitRuntime& runtime, std::unique_ptr<MacInputSession> session = nullptr,
                   bool injected = false)
        : runtime_(runtime),
          session_(std::move(session)),
          injected_(injected),
          registration_(runtime.registerController(*this)) {}

    const platform::Uuid& candidateSessionID() const override { return id_; }
    bool usesInjectedSession() const override { return injected_; }
    MacInputSession* session() const override { return session_.get(); }
    // The controller's rule as far as these tests need it: a composing controller keeps its session.
    void swapSessionIfIdle() override {
        if (session_ && !session_->currentSnapshot().composingText.empty()) return;
        // Hands the old session over and takes back whatever the runtime decides on, which may be
        // the same object: a session of the current engine, or an existing one while no engine
        // runs, comes back unchanged. With no session yet, null goes in and a first one comes out.
        session_ = runtime_.makeSession(std::move(session_));
    }
    std::unique_ptr<MacInputSession> takeSession() { return std::move(session_); }
    void setSession(std::unique_ptr<MacInputSession> session) { session_ = std::move(session); }
    void resetSentenceHistory() override { ++historyResets; }
    void refreshFromSession() override { ++refreshes; }
    void cancelSentenceRankingTask() override {}

    // Null when there is no session and also when the session is an in-process one, so a non-null
    // result proves that the controller was given a session made for an engine. Such a session
    // keeps its type after its engine dies, so this alone does not prove that the engine still
    // runs.
    WorkerInputSession* workerSession() const { return dynamic_cast<WorkerInputSession*>(session_.get()); }

    int historyResets = 0;
    int refreshes = 0;

private:
    PinloomIMKitRuntime& runtime_;
    platform::Uuid id_ = platform::Uuid::random();
    std::unique_ptr<MacInputSession> session_;
    bool injected_;
    std::unique_ptr<ControllerRegistration> registration_;
};

KeyTapEvent key(char c) {
    return KeyTapEvent::exact(std::string(1, c), KeyboardLayoutModel::standardQWERTY(), 0, true);
}

class RuntimeTest : public ::testing::Test {
protected:
    // The embedded engine has the same release, 1.0.0 build 1, as the default host release of the
    // quiet environment. Installed packages in the tests have to be newer than this to be
    // candidates.
    RuntimeTest() : embedded({"1.0.0", 1}, true) { installation->embeddedPackage = embedded.package(); }

    // The runtime over the fixture's fakes; `signatures` null keeps the runtime's own check.
    std::shared_ptr<PinloomIMKitRuntime> makeRuntime(bool ownSignatureCheck = false,
                                                     EngineDeadlines deadlines = kPatientDeadlines) {
        RuntimeEnvironment env = pinloom::testing::quietRuntimeEnvironment(*loop, embedded.fake.locations());
        env.installation = installation;
        // Left alone when the test wants the runtime's own check, so that the default from the
        // environment applies. Otherwise the fake decides, and it accepts whatever is not in
        // `refused`.
        if (!ownSignatureCheck) env.signatureCheck = signatures;
        env.deadlines = deadlines;
        // Replaces the deaf observer of the quiet environment, so that notices posted to the hub
        // reach this runtime.
        env.observe = hub.observer();
        env.power = power;
        // Fixes the preference at off, independent of the settings of the machine. The
        // abbreviation test relies on it: a session with the setting on differs from the
        // preference and has to be corrected.
        env.abbreviationsEnabled = [] { return false; };
        env.syncManager = sync;
        // Builds the real scheduler on the virtual loop, so its delays pass only when a test
        // advances the clock. The two expectations pin the intervals that the tests' own steps are
        // computed from: 300 s between cycles and a burst delay of 2 s.
        env.makeSyncScheduler = [this](double minimumInterval, double burstDelay,
                                       MacWordSyncScheduler::Perform perform) {
            EXPECT_EQ(minimumInterval, 300);
            EXPECT_EQ(burstDelay, 2);
            return MacWordSyncScheduler::make(*loop, minimumInterval, burstDelay, std::move(perform));
        };
        // This factory and the two below keep a plain pointer to what they make and give the
        // ownership to the runtime. The pointer is null until the runtime asks for the object and
        // is valid only while that runtime lives.
        env.makeClipboardManager = [this](SyncManager&, MacWordSyncScheduler&) {
            auto made = std::make_unique<RecordingClipboard>(events);
            clipboard = made.get();
            return made;
        };
        env.makeUpdateChecker = [this](PinloomIMKitRuntime&) {
            auto made = std::make_unique<RecordingUpdateChecker>(events);
            updates = made.get();
            return made;
        };
        env.makeSettingsWindow = [this] {
            auto made = std::make_unique<RecordingSettingsWindow>();
            settingsWindow = made.get();
            return made;
        };
        // Made through `runtimes`, so that the fixture's destruction waits for it. A runtime made
        // directly could outlive the fakes that its environment refers to.
        return runtimes.make(std::move(env));
    }

    // Whether the scheduler has a cycle waiting or running.
    static bool cycleScheduled(PinloomIMKitRuntime& runtime) { return !runtime.syncScheduler().isIdle(); }
    // Lets a scheduled cycle start (the interval after the last one has passed) and finish.
    void runScheduledCycle(PinloomIMKitRuntime& runtime) {
        // 300 s covers both the minimum interval and the 2 s burst delay, so the waiting cycle
        // becomes due whichever applies. The cycle itself runs on the runtime's sync queue, which
        // the virtual clock does not drive, hence the wait that follows.
        loop->advance(300);
        runtime.waitUntilSettled();
    }
    size_t syncs() const { return size_t(std::count(events.begin(), events.end(), "sync")); }
    bool voiceCachesWritten() const {
        return std::filesystem::exists(embedded.fake.locations().baseDirectory() + "/voice_learned_hotwords.json");
    }

    size_t count(const std::string& name) const {
        const auto received = embedded.fake.received();
        return size_t(std::count(received.begin(), received.end(), name));
    }

    // Members are destroyed from the last to the first, so the loop outlives everything that may
    // still refer to it. In the same way `events` has to stay above `sync`, which keeps a
    // reference to it.
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    EnginePackage embedded;
    std::shared_ptr<FakeInstallation> installation = std::make_shared<FakeInstallation>();
    std::shared_ptr<FakeSignatureCheck> signatures = std::make_shared<FakeSignatureCheck>();
    std::shared_ptr<platform::SimulatedPowerState> power = std::make_shared<platform::SimulatedPowerState>();
    NoticeHub hub;
    std::vector<std::string> events;
    std::shared_ptr<RecordingSyncManager> sync = std::make_shared<RecordingSyncManager>(events);
    RecordingClipboard* clipboard = nullptr;
    RecordingUpdateChecker* updates = nullptr;
    RecordingSettingsWindow* settingsWindow = nullptr;
    // Last, so that the fakes above stay until every runtime made here is gone.
    pinloom::testing::MadeRuntimes runtimes;
};

}  // namespace

// Walks through the life of a runtime in three stages: built but not started, just after start()
// returns, and settled. The exact list of three events in the second stage also proves that
// start() ran no sync of its own, since that would have added a fourth entry.
TEST_F(RuntimeTest, startRunsItsStepsInOrderAndTheObserversLiveFromConstruction) {
    auto runtime = makeRuntime();
    // Before the start: the dictionary observer already works; nothing else runs.
    FakeController early(*runtime);
    hub.post(std::string(PinloomSharedIdentifiers::userDictUpdatedNotification));
    loop->runUntilIdle();
    EXPECT_EQ(early.refreshes, 1);
    EXPECT_FALSE(runtime->hasSyncTimer());
    EXPECT_FALSE(hub.isObserved(std::string(MacEnginePackage::updateNotification)));
    EXPECT_EQ(runtime->engineWorker(), nullptr);
    EXPECT_TRUE(events.empty());

    runtime->start();
    // What start does at once, in its order; the sync, the engine and the voice learning run later.
    EXPECT_EQ(events, (std::vector<std::string>{"clipboard", "observeAccount", "updates"}));
    EXPECT_TRUE(runtime->hasSyncTimer());
    EXPECT_TRUE(hub.isObserved(std::string(MacEnginePackage::updateNotification)));
    EXPECT_EQ(runtime->engineWorker(), nullptr);

    runtime->waitUntilSettled();
    EXPECT_EQ(syncs(), 1u);
    // The voice learning run drained the (empty) queue and wrote the caches that were missing.
    EXPECT_TRUE(voiceCachesWritten());
    ASSERT_NE(runtime->engineWorker(), nullptr);
    EXPECT_EQ(runtime->engineWorker()->package().url, embedded.package().url);
    ASSERT_TRUE(updates->engineRelease);
    EXPECT_EQ(*updates->engineRelease, embedded.package().release);
    // The idle controller was moved onto the engine.
    ASSERT_NE(early.workerSession(), nullptr);
    EXPECT_EQ(early.workerSession()->worker(), runtime->engineWorker());
    // A scheduled cycle's outcome is kept while cloud sync is on, and its hotwords refreshed.
    EXPECT_TRUE(runtime->lastSyncResult());
    EXPECT_EQ(sync->hotwordRefreshes, 1);

    // An account change clears the outcome and schedules a cycle; with cloud sync off, only clears.
    sync->accountHandler();
    // The handler was called on the test's thread, but its effect is looked for only after the
    // loop has run. The first cycle was moments ago on the virtual clock, so the new one has to
    // wait for the interval and can be seen here as scheduled.
    loop->runUntilIdle();
    EXPECT_FALSE(runtime->lastSyncResult());
    EXPECT_TRUE(cycleScheduled(*runtime));
    runScheduledCycle(*runtime);
    EXPECT_EQ(syncs(), 2u);
    sync->cloudSyncEnabled = false;
    sync->accountHandler();
    loop->runUntilIdle();
    EXPECT_FALSE(cycleScheduled(*runtime));
}

// Each 900 s step crosses one tick of the timer. Of the five ticks, the first schedules a cycle,
// the second is skipped in low power, the third finds nothing changed, the fourth throws and the
// fifth schedules again: four maintenance calls, and three syncs with the one from the start.
TEST_F(RuntimeTest, syncTimerAsksForMaintenanceEvery900SecondsOffTheMainLoopExceptInLowPowerMode) {
    auto runtime = makeRuntime();
    runtime->start();
    runtime->waitUntilSettled();
    EXPECT_FALSE(cycleScheduled(*runtime));

    loop->advance(899);
    runtime->waitUntilSettled();
    EXPECT_EQ(sync->maintenanceCalls, 0);
    loop->advance(1);
    runtime->waitUntilSettled();
    EXPECT_EQ(sync->maintenanceCalls, 1);
    // The deterministic loop runs its work on the thread that advances it, which is the test's
    // own. A different thread id therefore means that the check ran off the main loop.
    EXPECT_NE(sync->maintenanceThread, std::this_thread::get_id()) << "the ledger check ran on the main loop";
    EXPECT_TRUE(cycleScheduled(*runtime));
    loop->advance(2);  // the burst delay: the last cycle is long enough ago
    runtime->waitUntilSettled();
    EXPECT_EQ(syncs(), 2u);
    EXPECT_FALSE(cycleScheduled(*runtime));

    // The same timer goes on in low power: after the mode is switched off, the next 900 s step
    // brings a call without a new start().
    power->setLowPowerModeEnabled(true);
    loop->advance(900);
    runtime->waitUntilSettled();
    EXPECT_EQ(sync->maintenanceCalls, 1);  // the tick did nothing
    EXPECT_FALSE(cycleScheduled(*runtime));

    power->setLowPowerModeEnabled(false);
    sync->maintenanceResult = false;
    loop->advance(900);
    runtime->waitUntilSettled();
    EXPECT_EQ(sync->maintenanceCalls, 2);
    EXPECT_FALSE(cycleScheduled(*runtime));  // nothing changed: nothing scheduled

    sync->maintenanceThrows = true;
    loop->advance(900);
    runtime->waitUntilSettled();
    sync->maintenanceThrows = false;
    sync->maintenanceResult = true;
    EXPECT_EQ(syncs(), 2u);
    loop->advance(900);  // a failed tick stops nothing
    runtime->waitUntilSettled();
    EXPECT_EQ(sync->maintenanceCalls, 4);
    loop->advance(2);
    runtime->waitUntilSettled();
    EXPECT_EQ(syncs(), 3u);
}

// The installed 1.2.0 is newer than the embedded 1.0.0 and would win if it passed the check. Here
// the runtime keeps its own signature check, and the embedded engine ends up running.
TEST_F(RuntimeTest, onlyTheEmbeddedEngineRunsUntilInstalledPackagesCanBeChecked) {
    EnginePackage installed({"1.2.0", 7}, true);
    installation->installed = {installed.package()};
    auto runtime = makeRuntime(/*ownSignatureCheck=*/true);
    runtime->refreshEngine();
    runtime->waitUntilSettled();
    ASSERT_NE(runtime->engineWorker(), nullptr);
    EXPECT_EQ(runtime->engineWorker()->package().url, embedded.package().url);
    // The installed package's program never ran: one engine said hello.
    EXPECT_EQ(count("hello"), 1u);
}

// Offers 1.2.0, 1.1.0 build 9 and 1.0.0 build 1. The first is refused, the second passes and runs,
// and the third equals the embedded release and is not even checked. The search stops at the first
// package that works, so the embedded one is not checked either.
TEST_F(RuntimeTest, selectionTriesNewerInstalledPackagesNewestFirstAndNeverRetriesARejectedOne) {
    EnginePackage newest({"1.2.0", 1}, true), older({"1.1.0", 9}, true), same({"1.0.0", 1}, true);
    installation->installed = {newest.package(), older.package(), same.package()};
    signatures->refused = {newest.package().url};
    auto runtime = makeRuntime();
    runtime->refreshEngine();
    runtime->waitUntilSettled();
    ASSERT_NE(runtime->engineWorker(), nullptr);
    EXPECT_EQ(runtime->engineWorker()->package().url, older.package().url);
    // A package of the embedded release is no candidate.
    EXPECT_EQ(signatures->checked, (std::vector<std::string>{newest.package().url, older.package().url}));

    // Again, with the worker running: it is kept and nothing is checked or started.
    const auto worker = runtime->engineWorker();
    hub.post(std::string(MacEnginePackage::updateNotification));  // not observed before start
    runtime->refreshEngine();
    runtime->waitUntilSettled();
    EXPECT_EQ(runtime->engineWorker(), worker);
    // Still the two checks from the first selection: the refused 1.2.0 was not tried again,
    // although it is newer than the engine that runs.
    EXPECT_EQ(signatures->checked.size(), 2u);
}

TEST_F(RuntimeTest, selectionWithoutAHostRevisionOrEmbeddedEngineChangesNothing) {
    // The embedded package is still on offer, so the missing revision alone stops the selection,
    // and it does so before any signature is checked.
    installation->revision.reset();
    auto runtime = makeRuntime();
    runtime->refreshEngine();
    runtime->waitUntilSettled();
    EXPECT_EQ(runtime->engineWorker(), nullptr);
    EXPECT_TRUE(signatures->checked.empty());
}

// Follows one controller through the death of its engine: from the installed 1.1.0, through
// in-process typing in the same session object, to the embedded engine once the composition is
// over. The dictionaries are needed for the middle part.
TEST_F(RuntimeTest, anEngineThatDiesIsRejectedAndItsSessionsGoOnInProcess) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    EnginePackage installed({"1.1.0", 2}, true);
    installation->installed = {installed.package()};
    auto runtime = makeRuntime();
    FakeController controller(*runtime);
    runtime->start();
    runtime->waitUntilSettled();
    const auto first = runtime->engineWorker();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->package().url, installed.package().url);
    ASSERT_NE(controller.workerSession(), nullptr);
    // Kept as a plain pointer to compare identities later. It stays valid while the controller
    // holds on to this session, which covers the rest of the composition, but it must not be used
    // after the reset further down, when the session may be replaced.
    auto* session = controller.workerSession();
    EXPECT_EQ(session->worker(), first);
    // A session of the current engine comes back as it is.
    controller.setSession(runtime->makeSession(controller.takeSession()));
    EXPECT_EQ(controller.workerSession(), session);

    session->handleTap(key('n'));
    session->handleTap(key('i'));
    ASSERT_EQ(session->currentSnapshot().composingText, "ni");
    ::kill(first->processIdentifier(), SIGKILL);
    // The next key finds the engine gone: the composition goes on in process.
    const auto after = session->handleTap(key('h'));
    // The session object is the same one as before. It has changed from the engine to in-process
    // work on the inside, which is why the controller did not need a new session in the middle of
    // a word.
    EXPECT_TRUE(session->hasSwitched());
    EXPECT_FALSE(after.composingText.empty());

    // The dead engine's package is rejected and the embedded one starts; the composing controller
    // keeps its session.
    runtime->waitUntilSettled();
    // The runtime learned of the death from the session's failed key and selected again by itself;
    // the test asked for no refresh. The installed package is still listed but rejected, so the
    // choice falls to the embedded one.
    const auto second = runtime->engineWorker();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->package().url, embedded.package().url);
    EXPECT_EQ(controller.workerSession(), session);
    EXPECT_FALSE(controller.session()->currentSnapshot().composingText.empty());

    // Once idle, the controller is given a session of the running engine; the rejected package is
    // never checked again.
    controller.session()->reset();
    // The engine already runs, so this selection starts nothing. It is what offers the controller
    // a new session, now that the reset has emptied its composition.
    runtime->refreshEngine();
    runtime->waitUntilSettled();
    ASSERT_NE(controller.workerSession(), nullptr);
    EXPECT_EQ(controller.workerSession()->worker(), second);
    EXPECT_EQ(std::count(signatures->checked.begin(), signatures->checked.end(), installed.package().url), 1);
}

TEST_F(RuntimeTest, aStaleDisconnectionNoticeChangesNothing) {
    auto runtime = makeRuntime();
    runtime->refreshEngine();
    runtime->waitUntilSettled();
    const auto worker = runtime->engineWorker();
    ASSERT_NE(worker, nullptr);
    // This path belongs to no package in the test. A notice about an engine other than the running
    // one must not take the running one down, as may happen when word of an old engine's end comes
    // late.
    runtime->engineDidDisconnect("/nowhere/PinloomEngine.app");
    runtime->waitUntilSettled();
    EXPECT_EQ(runtime->engineWorker(), worker);
    // The single entry is the embedded package from the first selection, which shows that the
    // embedded engine is checked as well and that the notice led to no further check.
    EXPECT_EQ(signatures->checked.size(), 1u);
}

TEST_F(RuntimeTest, userDictionaryNoticeReloadsEveryWorkerSessionAndRefreshesEveryController) {
    auto runtime = makeRuntime();
    FakeController first(*runtime), second(*runtime);
    runtime->refreshEngine();
    runtime->waitUntilSettled();
    ASSERT_NE(first.workerSession(), nullptr);
    ASSERT_NE(second.workerSession(), nullptr);
    auto* injectedSession = new InProcessInputSession(nullptr);
    // Created after the engine was selected, so that selection did not touch it. Its session has
    // no dictionary, which is enough because nothing is typed into it. The runtime has to leave a
    // controller with an injected session alone, so neither its history nor its display may
    // change.
    FakeController injected(*runtime, std::unique_ptr<MacInputSession>(injectedSession), /*injected=*/true);

    hub.post(std::string(PinloomSharedIdentifiers::userDictUpdatedNotification));
    loop->runUntilIdle();
    // One message for each of the two worker sessions, not one for the engine: both sessions live
    // in the same engine and each is told to reload.
    EXPECT_EQ(count("reloadDictionary"), 2u);
    for (const auto* controller : {&first, &second}) {
        EXPECT_EQ(controller->historyResets, 1);
        EXPECT_EQ(controller->refreshes, 1);
    }
    EXPECT_EQ(injected.refreshes, 0);
    EXPECT_EQ(injected.historyResets, 0);
    ASSERT_NE(settingsWindow, nullptr);
    EXPECT_EQ(settingsWindow->reloads, 1);
}

TEST_F(RuntimeTest, abbreviationNoticeTouchesOnlySessionsWhoseSettingDiffers) {
    auto runtime = makeRuntime();
    FakeController controller(*runtime);
    runtime->refreshEngine();
    runtime->waitUntilSettled();
    ASSERT_NE(controller.session(), nullptr);
    hub.post(std::string(AbbreviationPreference::didChange));  // same value: nothing
    loop->runUntilIdle();
    EXPECT_EQ(controller.refreshes, 0);
    // Puts the session at odds with the preference, which the fixture holds at off. The next
    // notice has to set it back and refresh the controller. That makes two messages to the engine,
    // on from here and off from the runtime, while the first notice sent none.
    controller.session()->setAbbreviationsEnabled(true);
    hub.post(std::string(AbbreviationPreference::didChange));
    loop->runUntilIdle();
    EXPECT_EQ(controller.refreshes, 1);
    EXPECT_FALSE(controller.session()->abbreviationsEnabled());
    EXPECT_EQ(count("setAbbreviations"), 2u);
}

TEST_F(RuntimeTest, withoutAWorkerSessionsAreInProcessOverTheEmbeddedDictionaries) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    auto runtime = makeRuntime();
    auto session = runtime->makeSession(nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_NE(dynamic_cast<InProcessInputSession*>(session.get()), nullptr);
    EXPECT_FALSE(session->handleTap(key('w')).composingText.empty());
    // An existing session stays while no worker runs.
    auto* kept = session.get();
    // The session is moved into the call, so its address was taken beforehand. With no worker to
    // move to, the runtime returns the very same object and does not build a new one.
    EXPECT_EQ(runtime->makeSession(std::move(session)).get(), kept);
}

// The queue files of what an in-process session learns are written off the main loop, and all of
// them by the time the runtime goes, even while the session itself is still held.
TEST_F(RuntimeTest, anInProcessSessionsLearningIsInItsQueueWhenTheRuntimeGoes) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    auto runtime = makeRuntime();
    // Opened while the runtime is there to give the path, and read after it is gone. The log is on
    // disk, so it does not depend on the runtime itself.
    const DeltaLog words(runtime->sharedLocations().deltaLogURL());
    auto session = runtime->makeSession(nullptr);
    ASSERT_NE(session, nullptr);
    for (char c : std::string("nihk")) session->handleTap(key(c));
    ASSERT_TRUE(session->commitTopCandidate());
    // Drops the test's hold on the runtime while `session` is still alive. The entry must be in
    // the log afterwards although nothing here waited for the queue or closed the session.
    runtime.reset();
    EXPECT_FALSE(words.readAll().empty());
}

TEST_F(RuntimeTest, controllersLeaveTheTableWithTheirRegistration) {
    auto runtime = makeRuntime();
    platform::Uuid id;
    {
        FakeController controller(*runtime);
        id = controller.candidateSessionID();
        // Found by the id of the controller, without any engine or start: the registration made in
        // the constructor is enough. Leaving the block destroys the controller and with it the
        // registration.
        EXPECT_EQ(runtime->controllerForCandidateSession(id), &controller);
    }
    EXPECT_EQ(runtime->controllerForCandidateSession(id), nullptr);
}

// Runs four cycles: good and shown, failed and silent, failed and shown, good and silent with
// cloud sync off. Two toasts come out of them. The failure text is changed only while no cycle
// runs, since the sync queue reads it.
TEST_F(RuntimeTest, syncNowShowsItsOutcomeOnlyWhenAsked) {
    auto runtime = makeRuntime();
    auto* toasts = dynamic_cast<RecordingToastHUD*>(&runtime->toastHUD());
    ASSERT_NE(toasts, nullptr);
    sync->report = cycleReport(120, 8, {"iCloud", "本机"}, std::nullopt);
    runtime->syncNow(true);
    runtime->waitUntilSettled();
    sync->failure = "网络不可用";
    runtime->syncNow(false);
    runtime->waitUntilSettled();
    runtime->syncNow(true);
    EXPECT_EQ(toasts->shown().size(), 1u) << "a toast waits for the end of its cycle";
    runtime->waitUntilSettled();
    EXPECT_EQ(toasts->shown(), (std::vector<ToastRecord>{
                                   {"本机候选词典已更新（120 词 / 8 搭配） · iCloud + 本机", std::nullopt, 1.8},
                                   {"本机候选词典更新失败：网络不可用", std::nullopt, 1.8},
                               }));
    // A failed cycle is kept as the outcome while cloud sync is on.
    ASSERT_TRUE(runtime->lastSyncResult());
    EXPECT_TRUE(std::holds_alternative<SyncError>(*runtime->lastSyncResult()));
    // With cloud sync off a good cycle leaves no outcome but still refreshes the hotwords.
    sync->failure.reset();
    sync->cloudSyncEnabled = false;
    // Taken as a baseline because earlier cycles may have refreshed the hotwords already. What
    // counts is that this one cycle adds exactly one.
    const int refreshes = sync->hotwordRefreshes;
    runtime->syncNow(false);
    runtime->waitUntilSettled();
    EXPECT_FALSE(runtime->lastSyncResult());
    EXPECT_EQ(sync->hotwordRefreshes, refreshes + 1);

    // The clipboard's messages become toasts of 2.2 s.
    runtime->clipboardManager();
    // The accessor call above makes sure that the factory has run and set `clipboard`. Calling the
    // stored function then plays a message from the clipboard manager, and the toast is there at
    // once, without running the loop.
    clipboard->toast("已添加 1 个用户词");
    EXPECT_EQ(toasts->shown().back(), (ToastRecord{"已添加 1 个用户词", std::nullopt, 2.2}));
}

TEST_F(RuntimeTest, voiceLearningSchedulesASyncOnlyWhenItAppliedEvents) {
    auto runtime = makeRuntime();
    runtime->processVoiceLearningQueue();
    runtime->waitUntilSettled();
    EXPECT_FALSE(cycleScheduled(*runtime));
    // A second view of the queue on the same storage as the runtime's, so what is appended here is
    // what the runtime drains. The first run, over an empty queue, must not schedule a cycle; the
    // run after three corrections of the same pair must, and it leaves the queue empty.
    const VoiceLearningQueue queue(embedded.fake.locations());
    for (int i = 0; i < 3; ++i)
        queue.append(VoiceLearningEvent{VoiceLearningEvent::Correction{"在线", "再现", 1'700'000'000.0 + i}}, false);
    runtime->processVoiceLearningQueue();
    runtime->waitUntilSettled();
    EXPECT_TRUE(cycleScheduled(*runtime));
    EXPECT_TRUE(queue.entries().empty());
}

// The cases fix three rules. Without word pairs there is a single count, with them there are two.
// Several channels are joined by a plus sign, and with neither channel nor notice the text says
// that the cloud is still to come. A notice takes the place of the channels, as in the last case,
// where iCloud is active but only the notice appears.
TEST(SyncToastText, namesTheCountsAndTheChannel) {
    struct Case {
        sync::SyncCycleReport report;
        std::string text;
    };
    const Case cases[] = {
        {cycleReport(120, 0, {}, std::nullopt), "本机候选词典已更新（120 条） · 云端待同步"},
        {cycleReport(120, 8, {"iCloud", "本机"}, std::nullopt),
         "本机候选词典已更新（120 词 / 8 搭配） · iCloud + 本机"},
        {cycleReport(3, 1, {"iCloud"}, "iCloud 未登录"), "本机候选词典已更新（3 词 / 1 搭配） · iCloud 未登录"},
    };
    for (const auto& c : cases) EXPECT_EQ(syncFinishedToastText(c.report), c.text);
}

TEST_F(RuntimeTest, onlyAPushOfTheDictionarySubscriptionWhileCloudSyncIsOnSchedulesASync) {
    auto runtime = makeRuntime();
    DictionaryPushDelegate delegate(*runtime);
    struct Case {
        bool cloudSync;
        std::optional<std::string> subscription;
        bool schedules;
    };
    // The one case that schedules has to be the last. Its cycle goes on waiting for the virtual
    // clock, so a later case that expects none would find this one and fail.
    const Case cases[] = {
        {false, "pinloom-user-dictionary-changes", false},
        {true, std::nullopt, false},
        {true, "another-subscription", false},
        {true, "pinloom-user-dictionary-changes", true},
    };
    for (const auto& c : cases) {
        sync->cloudSyncEnabled = c.cloudSync;
        delegate.didReceiveRemoteNotification(c.subscription);
        EXPECT_EQ(cycleScheduled(*runtime), c.schedules) << c.subscription.value_or("(none)");
        runtime->waitUntilSettled();
    }
}

TEST_F(RuntimeTest, theNoticeConnectionFollowsTheSwitchThroughTheSettingsNotice) {
    auto server = std::make_shared<MemoryCloudServer>(platform::Clock::shared(), 86400.0);
    sync->push = std::make_shared<MemoryCloudService>(server, "user/account");
    sync->cloudSyncEnabled = false;
    auto runtime = makeRuntime();
    runtime->start();
    runtime->waitUntilSettled();
    EXPECT_FALSE(runtime->isListeningForPushes()) << "sync is off";
    const std::string settingsChanged = platform::UserDefaults::standard().didChangeNotification();
    // Starts from off and changes the switch at every step, so `!on` is the state before the
    // notice. Checking it between the post and the loop run shows that the handler does not open
    // or close the connection itself but leaves that to the main loop.
    for (const bool on : {true, false, true}) {
        sync->cloudSyncEnabled = on;
        hub.post(settingsChanged);
        EXPECT_EQ(runtime->isListeningForPushes(), !on) << "changed only on the main loop";
        loop->runUntilIdle();
        EXPECT_EQ(runtime->isListeningForPushes(), on);
    }
}

TEST_F(RuntimeTest, aSessionTheEngineDoesNotOpenInTimeIsBuiltInProcessAndTheEngineRejected) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    // The engine answers hello, then nothing more.
    std::ofstream(embedded.fake.executable().string() + ".conf", std::ios::app) << "silentAfter 1\n";
    // The line appended above comes after the version lines already in the file and takes effect
    // because no engine has been started yet. Only `open` is shortened, so the test does not have
    // to sit through the patient figure while the engine stays silent.
    EngineDeadlines deadlines = kPatientDeadlines;
    deadlines.open = 0.25;
    auto runtime = makeRuntime(false, deadlines);
    FakeController controller(*runtime);
    runtime->refreshEngine();
    runtime->waitUntilSettled();
    // The controller still ends up with a working session: the one asked of the engine timed out
    // and was built in process instead. No installed package is on offer, so rejecting the
    // embedded one leaves no engine to select.
    EXPECT_NE(dynamic_cast<InProcessInputSession*>(controller.session()), nullptr);
    // The time-out disconnected the engine; its package is rejected and nothing else is left to run.
    EXPECT_EQ(runtime->engineWorker(), nullptr);
    ASSERT_NE(updates, nullptr);
    EXPECT_FALSE(updates->engineRelease);
}

namespace {

// A field connected through a server whose controllers are made as the program makes them: each a
// RuntimeInputController over the runtime's services.
struct ProgramField {
    // Members are initialised in their declared order: the folder first, since the server puts its
    // locks there, then the services, the server and the field. The server's factory reads
    // `services` through the captured pointer when a controller is made, so activating the field
    // waits for the constructor's body, where everything exists. In reverse, the server goes
    // before the services and the folder.
    explicit ProgramField(std::shared_ptr<PinloomIMKitRuntime> runtime)
        : services(std::make_shared<RuntimeControllerEnvironment>(std::move(runtime), DesktopServices{})),
          server(
              "PinloomIME_1_Connection", "mereloft.pinloom",
              [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                  return std::make_unique<RuntimeInputController>(owner, client, services);
              },
              dir.at("locks")),
          field(std::make_shared<imk::SimulatedTextClient>("org.example.editor")) {
        server.activate(field);
    }

    RuntimeInputController* controller() const {
        return dynamic_cast<RuntimeInputController*>(server.controllerFor(*field));
    }

    void type(std::string_view script) {
        std::vector<std::string> problems;
        // Every token moves the clock on by 0.1, and all events of one token carry the same time.
        // The first token comes at 100.1, and the time runs on across calls, so a second script
        // continues after the first instead of repeating its times. Parse problems are collected
        // and fail the test at the end, after the readable part has been delivered.
        for (const auto& token : sim::parseKeyLine(script, problems))
            for (const auto& event : keyboard.eventsFor(token, time += 0.1)) server.deliver(event, field);
        EXPECT_TRUE(problems.empty()) << script;
    }

    std::string text() const { return unicode::fromUtf16(field->document()); }

    pinloom::testing::TempDir dir;
    std::shared_ptr<RuntimeControllerEnvironment> services;
    imk::Server server;
    std::shared_ptr<imk::SimulatedTextClient> field;
    sim::KeyboardState keyboard;
    double time = 100;
};

}  // namespace

TEST_F(RuntimeTest, theProgramsControllerTypesThroughTheEmbeddedEngineAndRefreshesOnADictionaryNotice) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    const auto engine = readEnginePackage(std::string(PINLOOM_BINARY_DIR) + "/PinloomEngine.app");
    ASSERT_TRUE(engine);
    installation->embeddedPackage = *engine;
    auto runtime = makeRuntime();
    ProgramField program(runtime);
    auto* controller = program.controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(runtime->controllerForCandidateSession(controller->candidateSessionID()), controller);
    // Before the engine runs the controller has a session over the embedded dictionaries.
    EXPECT_NE(dynamic_cast<InProcessInputSession*>(controller->session()), nullptr);

    // Once the engine runs, the idle controller is moved onto it and types through it.
    runtime->start();
    runtime->waitUntilSettled();
    const auto* remote = dynamic_cast<const WorkerInputSession*>(controller->session());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->worker(), runtime->engineWorker());
    program.type("wouivsgorf<Space>");
    // Shows that the text below really came through the engine. A session that had fallen back to
    // in-process work could produce the same characters and hide the failure.
    EXPECT_FALSE(remote->isDegraded());
    EXPECT_EQ(program.text(), "我是中国人");
    program.type("wo");
    ASSERT_TRUE(program.field->markedRange().length > 0);
    auto* panel = dynamic_cast<RecordingCandidatePanel*>(&runtime->candidatePanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->presentingSessionID(), controller->candidateSessionID());

    // A changed personal dictionary reaches the composing controller: it shows its composition again.
    program.field->clearCalls();
    hub.post(std::string(PinloomSharedIdentifiers::userDictUpdatedNotification));
    loop->runUntilIdle();
    // The list was cleared before the notice, so the single marked text call counted here comes
    // from the refresh and not from the typing.
    const auto& calls = program.field->calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.starts_with("setMarkedText"); }),
              1);
    EXPECT_EQ(controller->session(), remote);
    program.type("<Space>");
    // The space commits what was being composed when the notice came: the second 我 joins the text
    // already there. The reload therefore replaced the dictionary data but neither the session nor
    // its composition.
    EXPECT_EQ(program.text(), "我是中国人我");

    // A controller that goes leaves the runtime's table.
    const platform::Uuid id = controller->candidateSessionID();
    // The id was copied into a local first, because the controller it came from is gone after this
    // call and has to be looked up by value.
    program.server.disconnect(*program.field);
    EXPECT_EQ(runtime->controllerForCandidateSession(id), nullptr);
}

TEST_F(RuntimeTest, aComposingProgramControllerKeepsItsSessionUntilItIsIdle) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    const auto engine = readEnginePackage(std::string(PINLOOM_BINARY_DIR) + "/PinloomEngine.app");
    ASSERT_TRUE(engine);
    installation->embeddedPackage = *engine;
    auto runtime = makeRuntime();
    ProgramField program(runtime);
    auto* controller = program.controller();
    ASSERT_NE(controller, nullptr);
    program.type("wo");
    // Kept to compare identities while the controller composes. Once the composition is committed
    // and the engine is offered again, the controller may let this session go, so the pointer is
    // not used beyond that.
    MacInputSession* const local = controller->session();
    ASSERT_NE(dynamic_cast<InProcessInputSession*>(local), nullptr);

    // The engine starts while the field composes: the composition stays where it is.
    runtime->start();
    runtime->waitUntilSettled();
    ASSERT_NE(runtime->engineWorker(), nullptr);
    EXPECT_EQ(controller->session(), local);
    program.type("<Space>");
    EXPECT_EQ(program.text(), "我");

    // Idle now, the controller takes a session of the engine at the next selection.
    runtime->refreshEngine();
    // The engine has been running since the start, so the refresh changes no engine. Its use here
    // is that it offers the now idle controller a session of that engine, which committing the
    // text had not done by itself.
    runtime->waitUntilSettled();
    const auto* remote = dynamic_cast<const WorkerInputSession*>(controller->session());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->worker(), runtime->engineWorker());
}
