// The controllers' one dictation front end: the played one of the tests and the input method's over
// the runtime's one coordinator keep the same contract; the runtime's notices and a secure field's
// keys reach that one coordinator.
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/imk/SimulatedTextClient.h"
#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"
#include "PinloomIME/tests/DictationTestDoubles.h"
#include "PinloomIME/tests/FakeControllerSession.h"
#include "PinloomIME/tests/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace pinloom;
using pinloom::testing::pumpUntil;

namespace {

// One implementation of the front end and the knobs the contract turns on it.
class DictationSide {
public:
    // The fixture deletes a side through a pointer to this base, so the destructor has to be
    // virtual for the runtime side to take its rig down.
    virtual ~DictationSide() = default;
    virtual DictationLink& link() = 0;
    virtual void setVoiceEnabled(bool enabled) = 0;
    virtual void setKeyStored(bool stored) = 0;
    // Lets queued work on the live connection run.
    virtual void settle() = 0;
    // Review offers shown and hides of the voice panel so far.
    virtual std::pair<int, int> offersAndHides() = 0;
};

// The switches are plain fields of the simulated link and take effect at once, with no runtime,
// key store or folder behind them.
class PlayedSide final : public DictationSide {
public:
    DictationLink& link() override { return link_; }
    void setVoiceEnabled(bool enabled) override { link_.voiceSettings.isEnabled = enabled; }
    void setKeyStored(bool stored) override { link_.hasKey = stored; }
    void settle() override { loop_->runUntilIdle(); }
    std::pair<int, int> offersAndHides() override { return {link_.reviewOffers, link_.panelHides}; }

private:
    // Must stay above `link_`, which is built with a reference to this loop. Members are made in
    // this order and destroyed in reverse, so the loop outlives the link.
    std::unique_ptr<platform::MainLoop> loop_ = platform::MainLoop::deterministic();
    SimulatedDictationLink link_{*loop_};
};

// A runtime whose coordinator works over a hand-fed microphone, a live connection that records its
// chores, a recording bar and a key store in memory.
class RuntimeRig {
public:
    // Each hook is set before the environment is moved into the runtime. A key is stored from the
    // start, so a begin is accepted unless a test takes the key or the voice switch away.
    explicit RuntimeRig(const std::filesystem::path& folder) {
        keychain->key = "test-key";
        RuntimeEnvironment env = pinloom::testing::quietRuntimeEnvironment(
            *loop, SharedStorageLocations((folder / "shared").string()), {"2.3.0", 45});
        // Handlers are kept by notice name so that a test can post a notice by calling one. A
        // second handler for a name would replace the first, and the empty token means that
        // nothing is unregistered.
        env.observe = [this](const std::string& name, std::function<void()> handler) {
            observers[name] = std::move(handler);
            return std::shared_ptr<void>();
        };
        // Reads the rig's settings at the time of each call, so a test edits `settings` and then
        // has the runtime reload them.
        env.loadVoiceSettings = [this] { return settings; };
        env.dictation.audioBackend = mic;
        env.dictation.live = live;
        env.dictation.panel = panel;
        VoiceSecretStore secrets;
        secrets.keychain = keychain;
        env.dictationSecrets = secrets;
        runtime = runtimes.make(std::move(env));
    }
    // The live connection is released before the runtime is let go, and the wait comes last, so
    // the doubles and the loop are still there while the runtime winds down.
    ~RuntimeRig() {
        live->release();
        runtime.reset();
        runtimes.waitUntilGone();
    }

    // Running the loop until idle is not the measure here: the connection itself says when its
    // chores are done. If they do not finish, the failure is reported here and not only by a later
    // check of the standby owner.
    void settle() {
        MacVoiceConnection& connection = runtime->voiceCoordinator().connection();
        EXPECT_TRUE(pumpUntil(*loop, [&] { return !connection.hasPendingChore(); }));
    }

    // Left at its defaults, which must have voice input on: most tests begin a dictation without
    // setting it.
    VoiceSettings settings;
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<pinloom::testing::ManualAudioBackend> mic =
        std::make_shared<pinloom::testing::ManualAudioBackend>();
    std::shared_ptr<pinloom::testing::RecordingLive> live = std::make_shared<pinloom::testing::RecordingLive>();
    std::shared_ptr<pinloom::testing::RecordingDictationPanel> panel =
        std::make_shared<pinloom::testing::RecordingDictationPanel>();
    std::shared_ptr<pinloom::testing::OneKeyKeychain> keychain = std::make_shared<pinloom::testing::OneKeyKeychain>();
    std::map<std::string, std::function<void()>> observers;
    pinloom::testing::MadeRuntimes runtimes;
    std::shared_ptr<PinloomIMKitRuntime> runtime;
};

class RuntimeSide final : public DictationSide {
public:
    explicit RuntimeSide(const std::filesystem::path& folder) : rig_(folder) {}
    DictationLink& link() override { return *rig_.runtime->dictation(); }
    // The runtime gets these settings through loadVoiceSettings, so the edit is followed by a
    // reload. On the played side the field alone is enough.
    void setVoiceEnabled(bool enabled) override {
        rig_.settings.isEnabled = enabled;
        rig_.runtime->reloadVoiceSettings();
    }
    // No reload follows, because the runtime's secret store shares this keychain object. The begin
    // after a removed key must already be refused.
    void setKeyStored(bool stored) override {
        if (stored) rig_.keychain->key = "test-key";
        else rig_.keychain->key.reset();
    }
    void settle() override { rig_.settle(); }
    std::pair<int, int> offersAndHides() override { return {rig_.panel->offers, rig_.panel->hides}; }

private:
    RuntimeRig rig_;
};

using MakeSide = std::unique_ptr<DictationSide> (*)(const std::filesystem::path&);

// The parameter is a plain function pointer that builds one side, so each test below runs once on
// the played link and once on the runtime's coordinator.
class DictationLinkContract : public pinloom::testing::PrivateUserFolders,
                              public ::testing::WithParamInterface<MakeSide> {
protected:
    void SetUp() override {
        PrivateUserFolders::SetUp();
        side = GetParam()(dir.path);
    }
    // The side goes before the folders, since the runtime behind it may have its storage there.
    void TearDown() override {
        side.reset();
        PrivateUserFolders::TearDown();
    }

    DictationTarget target(const platform::Uuid& id) {
        DictationTarget t;
        t.sessionID = id;
        t.cursorRect = [] { return imk::Rect{10, 20, 2, 16}; };
        // The identifier is captured by value, so each callback records the dictation it was made
        // for even after another one has begun.
        t.onCommitText = [this, id](const VoiceReview&, bool) { committed.push_back(id); };
        t.onEnd = [this, id] { ended.push_back(id); };
        return t;
    }
    DictationLink& link() { return side->link(); }

    std::unique_ptr<DictationSide> side;
    platform::Uuid a = platform::Uuid::random();
    platform::Uuid b = platform::Uuid::random();
    std::vector<platform::Uuid> committed, ended;
};

// With nothing running, finish() and interrupt() must be harmless: no callback, no draft to
// recover and no session made active.
TEST_P(DictationLinkContract, idleNothingRunsAndTheStopsChangeNothing) {
    EXPECT_FALSE(link().isActive());
    EXPECT_FALSE(link().activeSessionID());
    EXPECT_FALSE(link().isLockedHandsFree());
    EXPECT_FALSE(link().standbyOwner());
    EXPECT_FALSE(link().recovery().draft());
    link().finish(false);
    link().interrupt();
    side->settle();
    EXPECT_FALSE(link().isActive());
    EXPECT_FALSE(link().recovery().draft());
    EXPECT_TRUE(committed.empty());
    EXPECT_TRUE(ended.empty());
}

TEST_P(DictationLinkContract, aBeginEndsTheRunningDictationFirstAndAnEndMayKeepTheConnectionWarm) {
    // The second argument is what isLockedHandsFree() reports: false for this dictation, true for
    // the next.
    link().begin(target(a), false, nullptr);
    EXPECT_TRUE(link().isActive());
    EXPECT_EQ(link().activeSessionID(), a);
    EXPECT_FALSE(link().isLockedHandsFree());

    // Beginning for b while a runs must call a's onEnd within the call, as no settle() comes
    // between. `ended` is then {a}, and {a, b} after the explicit end below.
    link().begin(target(b), true, nullptr);
    EXPECT_EQ(ended, std::vector{a}) << "the first dictation ended";
    EXPECT_EQ(link().activeSessionID(), b);
    EXPECT_TRUE(link().isLockedHandsFree());

    // True keeps the connection warm under the session that just ended, here b. The later
    // end(false) leaves no owner at all, even though b's warm connection was there when that
    // dictation began.
    link().end(true);
    side->settle();
    EXPECT_FALSE(link().isActive());
    EXPECT_EQ(ended, (std::vector{a, b}));
    EXPECT_EQ(link().standbyOwner(), b);

    link().begin(target(a), false, nullptr);
    link().end(false);
    side->settle();
    EXPECT_FALSE(link().standbyOwner());
    EXPECT_TRUE(committed.empty());
}

TEST_P(DictationLinkContract, theWarmConnectionGoesOnlyWhenItsOwnerOrAnyoneIsReleasedOrAnotherFieldIsSecure) {
    link().begin(target(a), false, nullptr);
    link().end(true);
    side->settle();
    ASSERT_EQ(link().standbyOwner(), a);

    // Neither call may drop a connection owned by a: the release names b, and the hand-over names
    // the owner itself. Both are made before settling, so one that wrongly queued a drop would
    // show below.
    link().releaseStandby(b);
    link().handStandbyTo(a);
    side->settle();
    EXPECT_EQ(link().standbyOwner(), a) << "another session's release and the owner's own secure field keep it";
    link().handStandbyTo(b);
    side->settle();
    EXPECT_FALSE(link().standbyOwner()) << "a secure field of another session drops it";

    link().begin(target(b), false, nullptr);
    link().end(true);
    // Released before the work queued by end(true) has settled; the release must still win,
    // leaving no owner.
    link().releaseStandby(b);
    side->settle();
    EXPECT_FALSE(link().standbyOwner());
    link().begin(target(b), false, nullptr);
    link().end(true);
    // No identifier means whoever owns it, unlike the release for b above, which works only
    // because b is the owner.
    link().releaseStandby(std::nullopt);
    side->settle();
    EXPECT_FALSE(link().standbyOwner());
}

TEST_P(DictationLinkContract, aBeginIsRefusedWithoutVoiceInputOrKeyAndReleasesTheWarmConnection) {
    // Each pass takes away one condition only. With voiceOff true the switch is off and the key
    // stored; with it false the switch is on and the key gone, so either alone must cause the
    // refusal.
    for (const bool voiceOff : {true, false}) {
        SCOPED_TRACE(voiceOff ? "voice input off" : "no key stored");
        link().begin(target(a), false, nullptr);
        link().end(true);
        side->settle();
        ASSERT_EQ(link().standbyOwner(), a);
        // Warming the connection ended a's dictation and recorded it. Without this clear the check
        // that a refusal ends nothing would fail on that old entry.
        ended.clear();
        side->setVoiceEnabled(!voiceOff);
        side->setKeyStored(voiceOff);
        link().begin(target(b), false, nullptr);
        side->settle();
        EXPECT_FALSE(link().isActive());
        EXPECT_FALSE(link().standbyOwner());
        EXPECT_TRUE(ended.empty()) << "a refusal ends nothing";
        // Both conditions are restored, since the next pass has to begin and warm a dictation
        // before it can test its own refusal.
        side->setVoiceEnabled(true);
        side->setKeyStored(true);
    }
}

TEST_P(DictationLinkContract, theReviewOfferAndTheHideReachTheVoicePanel) {
    // The counts are read as offers, then hides. Each call must reach the panel once, without a
    // dictation running.
    link().showReviewOffer({10, 20, 2, 16}, [] {});
    link().hideVoicePanel();
    EXPECT_EQ(side->offersAndHides(), (std::pair{1, 1}));
}

// The folder is ignored here. The lambda names its return type so that it converts to MakeSide,
// whose result is a pointer to the base class.
INSTANTIATE_TEST_SUITE_P(
    Played, DictationLinkContract,
    ::testing::Values<MakeSide>([](const std::filesystem::path&) -> std::unique_ptr<DictationSide> {
        return std::make_unique<PlayedSide>();
    }));
INSTANTIATE_TEST_SUITE_P(
    RuntimesCoordinator, DictationLinkContract,
    ::testing::Values<MakeSide>([](const std::filesystem::path& folder) -> std::unique_ptr<DictationSide> {
        return std::make_unique<RuntimeSide>(folder);
    }));

// The input method's controllers over the runtime: every one speaks to the runtime's coordinator.
class RuntimeDictation : public pinloom::testing::PrivateUserFolders {
protected:
    void SetUp() override {
        PrivateUserFolders::SetUp();
        rig = std::make_unique<RuntimeRig>(dir.path);
        DesktopServices desktop;
        desktop.input = input;
        services = std::make_shared<RuntimeControllerEnvironment>(rig->runtime, desktop);
        // The server calls this factory for a new client, and it reads `services` at that time, so
        // `services` must be set before the first field is activated below. All controllers share
        // it, but each gets a session of its own.
        server = std::make_unique<imk::Server>(
            "PinloomIME_1_Connection", "mereloft.pinloom",
            [this](imk::Server& owner, const std::shared_ptr<imk::TextClient>& client) {
                return std::make_unique<PinloomInputController>(
                    owner, client, services, std::make_unique<pinloom::testing::FakeControllerSession>());
            },
            (dir.path / "locks").string());
        firstSession = controllerOf(first).candidateSessionID();
        secondSession = controllerOf(second).candidateSessionID();
        // Gives the recorder readable names for the random identifiers, so a chore can be checked
        // as "discard first".
        rig->live->names = {{firstSession, "first"}, {secondSession, "second"}};
    }
    // The server goes first because its controllers use `services`, which in turn stands on the
    // rig's runtime.
    void TearDown() override {
        server.reset();
        services.reset();
        rig.reset();
        PrivateUserFolders::TearDown();
    }

    // Also makes the field the active one, so a call is not a mere lookup. The cast relies on the
    // factory above making no other kind of controller.
    PinloomInputController& controllerOf(const std::shared_ptr<imk::SimulatedTextClient>& field) {
        server->activate(field);
        return *dynamic_cast<PinloomInputController*>(server->controllerFor(*field));
    }
    // A dictation of the first field ended with Escape: the connection stays warm for it.
    void warmForFirst() {
        // The commit and end callbacks stay unset, so ending this dictation must work without
        // them.
        DictationTarget t;
        t.sessionID = firstSession;
        t.cursorRect = [] { return imk::Rect{}; };
        rig->runtime->dictation()->begin(std::move(t), false, nullptr);
        rig->runtime->dictation()->end(true);
        rig->settle();
        ASSERT_EQ(rig->runtime->voiceCoordinator().connection().standbyOwner(), firstSession);
    }
    bool typeInto(const std::shared_ptr<imk::SimulatedTextClient>& field) {
        imk::KeyEvent event{imk::EventType::keyDown, imk::KeyCode::w, 0, "w", "w", false, 1};
        return server->deliver(event, field);
    }

    std::unique_ptr<RuntimeRig> rig;
    std::shared_ptr<SimulatedDesktopInput> input = std::make_shared<SimulatedDesktopInput>();
    std::shared_ptr<RuntimeControllerEnvironment> services;
    std::unique_ptr<imk::Server> server;
    std::shared_ptr<imk::SimulatedTextClient> first = std::make_shared<imk::SimulatedTextClient>("org.example.one");
    std::shared_ptr<imk::SimulatedTextClient> second = std::make_shared<imk::SimulatedTextClient>("org.example.two");
    platform::Uuid firstSession, secondSession;
};

TEST_F(RuntimeDictation, everyControllerSpeaksToTheRuntimesOneCoordinatorWhoseRefusalIsARuntimeToast) {
    // Identity is checked at three levels: the environment's link is the runtime's, both
    // controllers hold the same link, and that link drives the runtime's own coordinator.
    EXPECT_EQ(services->dictation(), rig->runtime->dictation());
    EXPECT_EQ(controllerOf(first).dictation, controllerOf(second).dictation);
    EXPECT_EQ(&rig->runtime->dictation()->coordinator(), &rig->runtime->voiceCoordinator());

    // With voice input off the begin is refused. The reason must appear as a runtime toast at the
    // target's cursor rectangle, while the dictation panel gets no update.
    rig->settings.isEnabled = false;
    rig->runtime->reloadVoiceSettings();
    DictationTarget t;
    t.sessionID = platform::Uuid::random();
    t.cursorRect = [] { return imk::Rect{10, 20, 2, 16}; };
    controllerOf(first).dictation->begin(std::move(t), false, nullptr);
    auto* toasts = dynamic_cast<RecordingToastHUD*>(&rig->runtime->toastHUD());
    ASSERT_NE(toasts, nullptr);
    ASSERT_EQ(toasts->shown().size(), 1u);
    EXPECT_EQ(toasts->shown()[0].text, MacVoiceDictationCoordinator::voiceOffMessage);
    EXPECT_DOUBLE_EQ(toasts->shown()[0].duration, 2.2);
    EXPECT_EQ(toasts->shown()[0].near, (imk::Rect{10, 20, 2, 16}));
    EXPECT_TRUE(rig->panel->updates.empty());
    EXPECT_FALSE(services->dictation()->isActive());
}

TEST_F(RuntimeDictation, aKeyInASecureFieldHandsTheWarmConnectionOverOnTheOneCoordinator) {
    warmForFirst();
    // Set after the warming, so that only the typed keys meet a secure field. Typing in the first
    // field names the owner and keeps the connection; typing in the second names another session
    // and drops it.
    input->secureInput = true;
    typeInto(first);
    rig->settle();
    EXPECT_EQ(rig->runtime->voiceCoordinator().connection().standbyOwner(), firstSession)
        << "the field the connection is warm for keeps it";

    typeInto(second);
    rig->settle();
    EXPECT_FALSE(rig->runtime->voiceCoordinator().connection().standbyOwner());
    // The discarded connection is the one warmed for the first session, although the key was typed
    // into the second field.
    EXPECT_EQ(rig->live->chores().back(), "discard first");
}

TEST_F(RuntimeDictation, aChangeOfTheVoiceSettingsDropsTheWarmConnection) {
    warmForFirst();
    // Checked first because operator[] would add an empty handler for a missing name, and calling
    // that throws instead of giving a clear failure.
    ASSERT_TRUE(rig->observers.contains(PinloomIMKitRuntime::voiceSettingsUpdatedNotification));
    // The rig's settings are not edited beforehand: the notice alone has to drop the warm
    // connection.
    rig->observers[PinloomIMKitRuntime::voiceSettingsUpdatedNotification]();  // the notice, on its own thread
    rig->settle();
    EXPECT_FALSE(rig->runtime->voiceCoordinator().connection().standbyOwner());
    EXPECT_EQ(rig->live->chores().back(), "discard first");
}

}  // namespace
