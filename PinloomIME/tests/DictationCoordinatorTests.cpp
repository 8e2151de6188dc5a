// The dictation coordinator and its live connection standby, over a microphone the test feeds by
// hand, a transcriber whose events the test pushes and a recording panel; the main loop runs on a
// virtual clock, so the watchdog and the recovery's lifetime are tested without waiting.
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/tests/DictationTestDoubles.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace pinloom;
using namespace pinloom::testing;
using Coordinator = MacVoiceDictationCoordinator;
using State = VoiceSessionState;

namespace {

// One message shown to the user. The rectangle it was shown near is in toastRects at the same
// index.
struct Toast {
    std::string text;
    double seconds;
};

// The caret every target reports, so a test can check that a toast was placed at the dictation's
// own cursor.
const imk::Rect kCaret{100, 200, 2, 18};

// Wires one real coordinator to doubles for the microphone, the live connection, the panel and the
// key store, and records what comes out: toasts, commits and ends. The tests change `settings` or
// a double, then drive the coordinator through the helpers below.
struct DictationCoordinator : ::testing::Test {
    void SetUp() override {
        settings.transcriptionMode = VoiceTranscriptionMode::verbatim;
        keychain->key = "test-key";
        // Gives the two sessions letters, so recorded chores read "finish A" or "discard B"; "-"
        // stands for no session.
        live->names = {{docA, "A"}, {docB, "B"}};
        makeCoordinator();
    }

    void makeCoordinator() {
        VoiceSecretStore store;
        store.keychain = keychain;
        Coordinator::Services services;
        // Returns the fixture's settings as they are at the time of the call, so a test can change
        // them in the middle of a dictation.
        services.loadSettings = [this] { return settings; };
        services.audioBackend = mic;
        services.live = live;
        services.panel = panel;
        services.toast = [this](const std::string& text, const imk::Rect& near, double seconds) {
            toasts.push_back({text, seconds});
            toastRects.push_back(near);
        };
        // Leaves the text as it is, so a commit can be compared with the final text the test set.
        services.refine = [](const std::string& text, const std::string&, std::stop_token) { return text; };
        coordinator = std::make_unique<Coordinator>(*loop, store, locations, services);
    }

    // The callbacks capture the id by value, so a late call is recorded under the dictation it
    // belongs to even after another has begun.
    Coordinator::SessionTarget target(const platform::Uuid& id) {
        Coordinator::SessionTarget t;
        t.sessionID = id;
        t.cursorRect = [] { return kCaret; };
        t.context = "前文";
        t.onCommitText = [this, id](const VoiceReview& review, bool reviewFlag) {
            commits.push_back({review.displayed, reviewFlag});
            committedBy.push_back(id);
            return true;
        };
        t.onEnd = [this, id] { endedBy.push_back(id); };
        return t;
    }

    // Lets go of chores that a test held back, so none is still waiting when the members are
    // destroyed.
    void TearDown() override { live->release(); }

    // Begins a dictation of `id` and waits until the microphone runs and the transcriber started.
    void start(const platform::Uuid& id, bool handsFree = false) {
        // Counted before begin, so a second dictation in the same test waits for its own start and
        // is not satisfied by the first one's.
        const int starts = transcriberStarts();
        coordinator->begin(target(id), handsFree, std::nullopt);
        // A failed assertion leaves only this helper. Tests that must stop as well wrap the call
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(pumpUntil(*loop, [&] { return mic->running(); })) << "the microphone was not started";
        ASSERT_TRUE(pumpUntil(*loop, [&] { return transcriberStarts() > starts; }));
    }
    int transcriberStarts() {
        std::lock_guard lock(live->scripted->mutex);
        return live->scripted->starts;
    }
    // One chunk's worth of audio from the microphone, its level handled on the main loop.
    void chunk() {
        ASSERT_TRUE(mic->feed(1600));
        // Runs the level task the chunk queued. A test that wants that task still waiting feeds
        // the microphone directly.
        loop->runUntilIdle();
    }
    // Hands the event to the session's reader and runs the loop until `done` holds.
    template <typename Predicate>
    void push(VoiceTranscriberEvent event, Predicate done) {
        // `done` should describe something only this event brings about; a condition that already
        // holds says nothing about the event.
        live->scripted->events()->yield(std::move(event));
        ASSERT_TRUE(pumpUntil(*loop, done)) << "the event had no effect";
    }
    void pushTranscript(const std::string& text) {
        // Also stops when the dictation is gone, which keeps the comparison from reading a session
        // that has ended.
        push(VoiceTranscriberEvent::transcript{{text, "", text, false}},
             [&] { return !coordinator->dictation() || coordinator->dictation()->previewText() == text; });
    }
    void pushFailure(VoiceSessionError error) {
        push(VoiceTranscriberEvent::failed{std::move(error)}, [&] { return idle(); });
    }
    // Listening needs both an audio level and the service taking the audio. The chunk alone leads
    // to buffering, and the event then moves it on.
    void toListening() {
        chunk();
        push(VoiceTranscriberEvent::audioStreaming{}, [&] { return coordinator->state().is<State::listening>(); });
    }
    bool idle() { return coordinator->state().is<State::idle>(); }

    pinloom::testing::TempDir dir;
    // Points into `dir`, so the folder has to be declared first and outlive it.
    SharedStorageLocations locations{dir.str()};
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<ManualAudioBackend> mic = std::make_shared<ManualAudioBackend>();
    std::shared_ptr<RecordingLive> live = std::make_shared<RecordingLive>();
    std::shared_ptr<RecordingDictationPanel> panel = std::make_shared<RecordingDictationPanel>();
    std::shared_ptr<OneKeyKeychain> keychain = std::make_shared<OneKeyKeychain>();
    // Read afresh through loadSettings, so a change here takes effect without building a new
    // coordinator.
    VoiceSettings settings;
    std::vector<Toast> toasts;
    std::vector<imk::Rect> toastRects;
    std::vector<std::pair<std::string, bool>> commits;
    // The session ids of commits and of ends, in the order they happened. A dictation that commits
    // its text does not appear in endedBy.
    std::vector<platform::Uuid> committedBy, endedBy;
    platform::Uuid docA = platform::Uuid::random();
    platform::Uuid docB = platform::Uuid::random();
    // Declared last, so it is destroyed first, while the loop, the doubles and the vectors its
    // callbacks write to still exist.
    std::unique_ptr<Coordinator> coordinator;
};

// ---- the state table

struct StateCase {
    const char* name;
    std::function<void(DictationCoordinator&)> script;
    State expected;
    // How often onEnd must have been called by the end of the script.
    int ends;
};

// Adds a parameter to the same fixture, so the table's scripts can use the helpers and members of
// the plain tests.
class CoordinatorStates : public DictationCoordinator, public ::testing::WithParamInterface<StateCase> {};

TEST_P(CoordinatorStates, followTheTable) {
    const auto& c = GetParam();
    // The scripts contain assertions that leave only the script. Without this wrapper the checks
    // below would go on from a half-built state.
    ASSERT_NO_FATAL_FAILURE(c.script(*this));
    // The case, not the level a listening state carries.
    EXPECT_EQ(coordinator->state().value.index(), c.expected.value.index()) << c.name;
    EXPECT_EQ(static_cast<int>(endedBy.size()), c.ends) << c.name;
    // Holds in every state of the table: the panel is visible and a session id is present exactly
    // while the state is active.
    EXPECT_EQ(panel->visible, coordinator->state().isActive()) << c.name;
    EXPECT_EQ(coordinator->activeSessionID().has_value(), coordinator->state().isActive()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CoordinatorStates,
                         ::testing::Values(StateCase{"begin", [](auto& t) { t.start(t.docA); }, State::connecting{}, 0},
                                           StateCase{"chunk without a ready level",
                                                     [](auto& t) {
                                                         t.start(t.docA);
                                                         t.chunk();
                                                     },
                                                     State::buffering{}, 0},
                                           StateCase{"audio streaming with a ready level",
                                                     [](auto& t) {
                                                         t.start(t.docA);
                                                         t.toListening();
                                                     },
                                                     State::listening{}, 0},
                                           StateCase{"audio stalls while listening",
                                                     [](auto& t) {
                                                         t.start(t.docA);
                                                         t.toListening();
                                                         // Just over a second without a chunk takes listening
                                                         // back to buffering. The dictation goes on, so no
                                                         // end is counted.
                                                         t.loop->advance(1.1);
                                                     },
                                                     State::buffering{}, 0},
                                           StateCase{"finish while connecting ends quietly",
                                                     [](auto& t) {
                                                         t.start(t.docA);
                                                         // No audio has arrived yet, so there is nothing to
                                                         // transcribe: the dictation ends with onEnd and
                                                         // without passing through finalizing.
                                                         t.coordinator->finish(false);
                                                     },
                                                     State::idle{}, 1},
                                           StateCase{"finish while listening finalizes",
                                                     [](auto& t) {
                                                         t.start(t.docA);
                                                         t.toListening();
                                                         // Holds back the chore that the finish queues.
                                                         // Otherwise the final text could arrive and the
                                                         // state move on to idle before finalizing was
                                                         // checked.
                                                         t.live->hold();
                                                         t.coordinator->finish(false);
                                                         t.loop->runUntilIdle();
                                                     },
                                                     State::finalizing{}, 0},
                                           StateCase{"end",
                                                     [](auto& t) {
                                                         t.start(t.docA);
                                                         t.chunk();
                                                         t.coordinator->end(false);
                                                     },
                                                     State::idle{}, 1},
                                           StateCase{"interrupt",
                                                     [](auto& t) {
                                                         t.start(t.docA);
                                                         t.toListening();
                                                         t.coordinator->interrupt();
                                                     },
                                                     State::idle{}, 1},
                                           StateCase{"live stream ends before finish",
                                                     [](auto& t) {
                                                         t.start(t.docA);
                                                         t.toListening();
                                                         // Closes the event stream with no failure and no
                                                         // final text, as when the connection simply ends.
                                                         // The coordinator must not stay listening.
                                                         t.live->scripted->events()->finish();
                                                         ASSERT_TRUE(pumpUntil(*t.loop, [&] { return t.idle(); }));
                                                     },
                                                     State::idle{}, 1},
                                           StateCase{"failed event",
                                                     [](auto& t) {
                                                         t.start(t.docA);
                                                         t.toListening();
                                                         t.pushFailure(VoiceSessionError::serverError("quota"));
                                                     },
                                                     State::idle{}, 1}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in names, so
                             // "failed event" becomes "failed_event". The cast matters because
                             // isalnum is undefined for negative characters.
                             for (auto& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST_F(DictationCoordinator, aChunkWhileBufferingWithoutReadyLevelChangesNothing) {
    start(docA);
    chunk();
    ASSERT_TRUE(coordinator->state().is<State::buffering>());
    // Counted after the first chunk, since that one moves connecting to buffering and may update
    // the panel.
    const auto updates = panel->updates.size();
    chunk();
    EXPECT_TRUE(coordinator->state().is<State::buffering>());
    EXPECT_EQ(panel->updates.size(), updates);
}

TEST_F(DictationCoordinator, levelsWhileListeningMoveOnlyTheMeter) {
    start(docA);
    toListening();
    const auto updates = panel->updates.size();
    chunk();
    chunk();
    EXPECT_EQ(panel->updates.size(), updates);
    // Exactly the two chunks fed here. The chunk inside toListening came before the listening
    // state and sent no level to the meter.
    EXPECT_EQ(panel->levels.size(), 2u);
    EXPECT_TRUE(coordinator->state().is<State::listening>());
}

TEST_F(DictationCoordinator, finishCommitsTheFinalTextWithTheReviewFlag) {
    // Set before the finish asks for it. The explicit string tells a text apart from nullopt,
    // which stands for a final text that never comes.
    live->setFinalText(std::string("今天天气很好"));
    start(docA);
    toListening();
    coordinator->finish(true);
    // If this second call counted, the commit below would carry false in place of true.
    coordinator->finish(false);  // ignored: a finish was already asked for
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !commits.empty(); }));
    EXPECT_EQ(commits, (std::vector<std::pair<std::string, bool>>{{"今天天气很好", true}}));
    EXPECT_TRUE(idle());
    // A commit takes the place of onEnd: the owner hears of each dictation through one of the two,
    // not both.
    EXPECT_TRUE(endedBy.empty());
    EXPECT_FALSE(mic->running());
    EXPECT_EQ(panel->finishing, 1);
    // The finish prepared a standby for the same input session.
    EXPECT_EQ(coordinator->connection().standbyOwner(), docA);
    EXPECT_EQ(live->chores().back(), "finish A");
}

TEST_F(DictationCoordinator, anEmptyFinalTextEndsWithoutCommit) {
    // An empty text is an answer, namely that nothing was said. So the dictation ends quietly,
    // unlike the missing text in the next test, which keeps a draft.
    live->setFinalText(std::string());
    start(docA);
    toListening();
    coordinator->finish(false);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return idle(); }));
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(endedBy.size(), 1u);
}

TEST_F(DictationCoordinator, aFinalTextThatNeverComesKeepsTheDraft) {
    live->setFinalText(std::nullopt);
    start(docA);
    toListening();
    // The draft is made from what had been transcribed so far, so this partial text has to arrive
    // before the finish.
    pushTranscript("说到一半");
    coordinator->finish(false);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return idle(); }));
    EXPECT_TRUE(commits.empty());
    ASSERT_TRUE(coordinator->recovery().draft());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_NE(toasts[0].text.find(Coordinator::recoveryHint), std::string::npos);
}

TEST_F(DictationCoordinator, settingsChangedDuringTheDictationKeepNoStandby) {
    live->setFinalText(std::string("好"));
    start(docA);
    toListening();
    // The running dictation's connection was set up with the earlier language, so a standby made
    // from it would not match the next dictation. The chore therefore names no session.
    settings.languageHint = VoiceLanguageHint::enUS;
    coordinator->finish(false);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return idle(); }));
    EXPECT_EQ(live->chores().back(), "finish -");
    EXPECT_FALSE(coordinator->connection().standbyOwner());

    start(docA);
    settings.languageHint = VoiceLanguageHint::zhCN;
    // The argument asks for the standby to be kept, but the changed settings win.
    coordinator->end(true);  // Escape, but the settings changed
    EXPECT_FALSE(coordinator->connection().standbyOwner());
}

TEST_F(DictationCoordinator, escapeKeepsTheStandbyForTheInputSession) {
    start(docA);
    chunk();
    coordinator->end(true);
    // The owner is recorded as soon as the cancel is queued, before its chore has run, so a new
    // dictation can already count on it.
    EXPECT_EQ(coordinator->connection().standbyOwner(), docA);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !coordinator->connection().hasPendingChore(); }));
    EXPECT_EQ(live->chores().back(), "cancel A");
}

TEST_F(DictationCoordinator, theConnectionIsPreparedAtBeginAndAStartOnTheSessionsOwnStandbyIsWarm) {
    live->setFinalText(std::string("好"));
    bool warm = false;
    auto dictateAndFinish = [&](const platform::Uuid& id) {
        ASSERT_NO_FATAL_FAILURE(start(id));
        // Read while the dictation is still running, because the session is gone after the finish.
        warm = coordinator->dictation()->warmStart();
        ASSERT_NO_FATAL_FAILURE(toListening());
        coordinator->finish(false);
        ASSERT_TRUE(pumpUntil(*loop, [&] { return idle(); }));
    };
    // No standby yet: the socket is asked for at begin, before the claim names the session, and the
    // start uses that preparation instead of asking again.
    ASSERT_NO_FATAL_FAILURE(dictateAndFinish(docA));
    EXPECT_FALSE(warm);
    // One entry only: the start used the socket prepared at begin and did not ask for a second.
    // "-" shows that no session was named yet.
    EXPECT_EQ(live->scripted->prepared(), std::vector<std::string>{"-"});
    // The finish kept a standby for A: A's next dictation names it ahead of time and starts warm.
    ASSERT_NO_FATAL_FAILURE(dictateAndFinish(docA));
    EXPECT_TRUE(warm);
    EXPECT_EQ(live->scripted->prepared().back(), docA.string());
    // B must first discard A's standby, so nothing is opened ahead of the claim.
    ASSERT_NO_FATAL_FAILURE(dictateAndFinish(docB));
    EXPECT_FALSE(warm);
    // Three dictations and three preparations, so none of them opened a connection twice.
    EXPECT_EQ(live->scripted->prepared(), (std::vector<std::string>{"-", docA.string(), docB.string()}));
    auto chores = live->chores();
    EXPECT_NE(std::find(chores.begin(), chores.end(), "discard A"), chores.end());
}

TEST_F(DictationCoordinator, beginDuringADictationEndsTheOldOneFirst) {
    start(docA);
    chunk();
    coordinator->begin(target(docB), false, std::nullopt);
    // Checked without running the loop: the old dictation's onEnd comes from inside begin, before
    // the new one takes over.
    EXPECT_EQ(endedBy, std::vector<platform::Uuid>{docA});
    EXPECT_TRUE(coordinator->state().is<State::connecting>());
    EXPECT_EQ(coordinator->activeSessionID(), docB);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return mic->running(); }));
    // The old one was cancelled without a standby.
    auto chores = live->chores();
    ASSERT_FALSE(chores.empty());
    // Cancelled with no session name, so no standby is kept for A while B is starting.
    EXPECT_EQ(chores.front(), "cancel -");
}

TEST_F(DictationCoordinator, aLevelOfAnEarlierDictationIsIgnored) {
    start(docA);
    ASSERT_TRUE(mic->feed(1600));  // its level task waits on the loop
    coordinator->end(false);
    coordinator->begin(target(docB), false, std::nullopt);
    loop->runUntilIdle();
    // If A's late level counted for B, the state would already be buffering although B has had no
    // audio of its own.
    EXPECT_TRUE(coordinator->state().is<State::connecting>());
}

// ---- refusals and failures

struct RefusalCase {
    const char* name;
    bool enabled;
    bool key;
    // The exact toast text, taken from the coordinator's own constants.
    const char* text;
    double seconds;
};

class CoordinatorRefusals : public DictationCoordinator, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CoordinatorRefusals, showAToastReleaseTheStandbyAndShowNoPanel) {
    const auto& c = GetParam();
    // A standby kept for another input session.
    coordinator->connection().cancel(docB);
    settings.isEnabled = c.enabled;
    if (!c.key) keychain->key.reset();
    // A real preparation, so the test can see what happens to one handed to a begin that is
    // refused.
    auto preparation = MacVoicePreparation::start(
        settings, locations, true,
        [](const VoiceSettings&, const SharedStorageLocations&) { return MacVoicePreparation::Vocabulary{}; });
    coordinator->begin(target(docA), false, preparation);
    // Checked before the loop runs: a refusal is decided inside begin itself.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, c.text);
    EXPECT_DOUBLE_EQ(toasts[0].seconds, c.seconds);
    EXPECT_EQ(toastRects[0], kCaret);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(panel->updates.empty());
    // A refused begin never became a dictation, so there is no end to report. A refused microphone
    // permission, by contrast, comes after the begin and does call onEnd.
    EXPECT_TRUE(endedBy.empty());
    // The refusal leaves the preparation running; begin stops one only when it replaces it.
    EXPECT_FALSE(preparation.stop->stop_requested());
    EXPECT_FALSE(coordinator->connection().standbyOwner());
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !coordinator->connection().hasPendingChore(); }));
    // The discard is queued behind the cancel that made the standby, so the chores run in that
    // order even though the owner is cleared at once.
    EXPECT_EQ(live->chores(), (std::vector<std::string>{"cancel B", "discard B"}));
    EXPECT_EQ(mic->starts(), 0);
}

// The case names go into the test names unchanged, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, CoordinatorRefusals,
                         ::testing::Values(RefusalCase{"voiceOff", false, true, Coordinator::voiceOffMessage, 2.2},
                                           RefusalCase{"noKey", true, false, Coordinator::missingKeyMessage, 2.6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DictationCoordinator, refusedMicrophonePermissionFailsWithItsToast) {
    mic->access = false;
    coordinator->begin(target(docA), false, std::nullopt);
    // The access answer comes through the loop, so the failure shows only after it has run.
    ASSERT_TRUE(pumpUntil(*loop, [&] { return idle(); }));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text,
              VoiceSessionError::of(VoiceSessionError::Case::microphonePermissionDenied).errorDescription());
    EXPECT_DOUBLE_EQ(toasts[0].seconds, 2.8);
    EXPECT_EQ(endedBy.size(), 1u);
    EXPECT_EQ(mic->starts(), 0);
}

TEST_F(DictationCoordinator, aMicrophoneThatCannotStartFailsWithTheEnginesText) {
    // Only the next start fails. The text given here must appear after the coordinator's own
    // prefix.
    mic->failNextStart("设备忙");
    coordinator->begin(target(docA), false, std::nullopt);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return idle(); }));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "麦克风录音初始化失败：设备忙");
    EXPECT_FALSE(panel->visible);
}

TEST_F(DictationCoordinator, noChunkWithinEightSecondsFailsTheStart) {
    start(docA);
    // The clock moves only as the test says, so 7.9 seconds are still within the limit and the
    // next 0.1 reaches exactly eight.
    loop->advance(7.9);
    EXPECT_TRUE(toasts.empty());
    loop->advance(0.1);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "麦克风录音初始化失败：麦克风启动超时");
    EXPECT_DOUBLE_EQ(toasts[0].seconds, 2.8);
    EXPECT_TRUE(idle());
    EXPECT_FALSE(mic->running());
    EXPECT_EQ(endedBy.size(), 1u);
    // Nothing was transcribed, so there is nothing to recover and the toast has no recovery hint.
    EXPECT_FALSE(coordinator->recovery().draft());
}

TEST_F(DictationCoordinator, aChunkAtSevenPointNineSecondsDisarmsTheWatchdog) {
    start(docA);
    loop->advance(7.9);
    chunk();
    // Brings the total to 12.9 seconds. One chunk is enough to turn the watchdog off for good; a
    // later pause in the audio only changes the state.
    loop->advance(5);
    EXPECT_TRUE(toasts.empty());
    EXPECT_TRUE(coordinator->state().isActive());
}

TEST_F(DictationCoordinator, aFailureAfterAPartialTranscriptKeepsTheDraftFor120Seconds) {
    start(docA);
    toListening();
    pushTranscript("今天天气");
    // A transport message that quotes the request with its key.
    pushFailure(VoiceSessionError::connectionFailed(
        "wss://generativelanguage.googleapis.com/ws/BidiGenerateContent?key=SECRET 无法连接"));
    ASSERT_TRUE(idle());
    ASSERT_EQ(toasts.size(), 1u);
    const std::string& text = toasts[0].text;
    EXPECT_DOUBLE_EQ(toasts[0].seconds, 2.8);
    EXPECT_TRUE(text.ends_with("，可在输入法菜单找回听写")) << text;
    EXPECT_NE(text.find("无法连接"), std::string::npos) << text;
    // The reason must survive while the address, the query and the key are cut out. The three
    // checks look for each part separately, so a partial cut fails too.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("://"), std::string::npos) << text;
    EXPECT_EQ(text.find('?'), std::string::npos) << text;
    EXPECT_EQ(toastRects[0], kCaret);

    ASSERT_TRUE(coordinator->recovery().draft());
    EXPECT_EQ(coordinator->recovery().draft()->displayed, "今天天气");
    // Stops just short of the 120 seconds; the next step goes just past them to 120.1.
    loop->advance(119.9);
    EXPECT_TRUE(coordinator->recovery().draft());
    loop->advance(0.2);
    EXPECT_FALSE(coordinator->recovery().draft());
}

TEST_F(DictationCoordinator, aNewBeginClearsTheKeptDraft) {
    start(docA);
    toListening();
    pushTranscript("今天");
    coordinator->interrupt();
    ASSERT_TRUE(coordinator->recovery().draft());
    // An interrupted dictation keeps its draft without telling the user, unlike a failure, which
    // shows a toast.
    EXPECT_TRUE(toasts.empty());
    coordinator->begin(target(docA), false, std::nullopt);
    EXPECT_FALSE(coordinator->recovery().draft());
}

TEST(DictationErrorText, carriesNoAddressQueryOrKey) {
    struct Case {
        std::string in;
        std::string out;
    };
    // What is cut depends on the form. An address goes as a whole, a plain path stays and loses
    // only its query, and a key goes together with its name. A bare key in the middle of a
    // sentence takes one neighbouring space with it, leaving "token leaked".
    const std::vector<Case> cases = {
        {"网络连接失败", "网络连接失败"},
        {"连接失败：https://example.com/v1/models?key=SECRET&alt=sse", "连接失败："},
        {"HTTP 403 for /v1beta/models:generate?key=AIzaSyA1234567890abcdefghijkl",
         "HTTP 403 for /v1beta/models:generate"},
        {"bad request key=SECRET", "bad request"},
        {"x-goog-api-key: SECRET rejected", "rejected"},
        {"token AIzaSyA1234567890abcdefghijkl leaked", "token leaked"},
    };
    for (const auto& c : cases) {
        const std::string out = Coordinator::userFacingText(c.in);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(out.find("SECRET"), std::string::npos);
        EXPECT_EQ(out.find("AIza"), std::string::npos);
    }
}

// Server and transport messages are outside input: mangled ones never crash the redaction, and
// whatever comes out carries no address and no key parameter.
TEST(DictationErrorTextFuzz, mangledMessagesKeepNoAddressOrKey) {
    const std::vector<std::string> seeds = {
        "连接失败：wss://generativelanguage.googleapis.com/ws?key=SECRET",
        "HTTP 400 https://x.invalid/a?b=c&key=SECRET body {\"error\":\"bad\"}",
        "x-goog-api-key: SECRET",
        "服务器错误，key=SECRET，请稍后重试",
    };
    // Characters are picked byte by byte, so the Chinese ones contribute broken pieces and many
    // mangled messages are not valid UTF-8.
    const std::string alphabet = "ak=y:?/&. \t\nKEYhttps://AIza，错误";
    // A fixed seed gives the same 3000 messages in every run, so a failure can be repeated.
    std::mt19937 random(20270101);
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // May equal the length. That is a valid place to insert, and the erase below checks
            // for it.
            const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            switch (random() % 3) {
                case 0: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default: text.insert(at, 1, static_cast<char>(random() % 256)); break;
            }
        }
        // Replaces the message thirty times in all with one of 40001 bytes, a long run before and
        // after the "=", to try input on which a pattern matcher could run out of stack or time.
        if (round % 100 == 0) text = std::string(20000, 'k') + "=" + std::string(20000, '?');
        std::string out = Coordinator::userFacingText(text);
        // The checks below look for lower case, so "KEY=" in the output must count as well.
        for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(out.find("://"), std::string::npos) << text;
        EXPECT_EQ(out.find("key="), std::string::npos) << text;
        EXPECT_EQ(out.find("key:"), std::string::npos) << text;
    }
}

// ---- hints

TEST(DictationHints, followTheStateAndTheMode) {
    struct Case {
        State state;
        // Whether the dictation is locked hands-free. It changes the waiting and listening hints
        // but not the finalizing one.
        bool locked;
        MacVoiceTriggerMode mode;
        bool enabled;
        const char* hint;
    };
    // A locked listening hint names the trigger key only when voice is enabled and the mode has
    // one. With menuOnly, or with voice turned off, Return is the only key offered.
    const std::vector<Case> cases = {
        {State::connecting{}, false, MacVoiceTriggerMode::rightOption, true, "请按住等待 · Esc 取消"},
        {State::buffering{}, true, MacVoiceTriggerMode::rightOption, true, "请稍候 · Esc 取消"},
        {State::resuming{}, true, MacVoiceTriggerMode::fnKey, true, "请稍候 · Esc 取消"},
        {State::finalizing{}, false, MacVoiceTriggerMode::rightOption, true, "正在整理听写…"},
        {State::finalizing{}, true, MacVoiceTriggerMode::rightOption, true, "正在整理听写…"},
        {State::listening{0.5f}, false, MacVoiceTriggerMode::rightOption, true, "松开上屏 · Tab 校对 · Esc 取消"},
        {State::listening{0.5f}, true, MacVoiceTriggerMode::rightOption, true,
         "再按 右 Alt 或回车上屏 · Tab 校对 · Esc 取消"},
        {State::listening{0.5f}, true, MacVoiceTriggerMode::fnKey, true,
         "再按 右 Ctrl 或回车上屏 · Tab 校对 · Esc 取消"},
        {State::listening{0.5f}, true, MacVoiceTriggerMode::menuOnly, true, "回车上屏 · Tab 校对 · Esc 取消"},
        {State::listening{0.5f}, true, MacVoiceTriggerMode::rightOption, false, "回车上屏 · Tab 校对 · Esc 取消"},
    };
    for (const auto& c : cases) {
        VoiceSettings settings;
        settings.macTriggerMode = c.mode;
        settings.isEnabled = c.enabled;
        EXPECT_EQ(Coordinator::hint(c.state, c.locked, settings), c.hint);
    }
}

TEST_F(DictationCoordinator, theLockedListeningHintReachesThePanel) {
    settings.macTriggerMode = MacVoiceTriggerMode::rightOption;
    start(docA, true);
    EXPECT_TRUE(coordinator->isLockedHandsFree());
    // The state is still connecting here, but a locked dictation says to wait, not to keep holding
    // the key.
    EXPECT_EQ(panel->updates.back().hint, "请稍候 · Esc 取消");
    toListening();
    EXPECT_EQ(panel->updates.back().hint, "再按 右 Alt 或回车上屏 · Tab 校对 · Esc 取消");
    // The panel's review button finishes for review.
    live->setFinalText(std::string("好的"));
    ASSERT_TRUE(panel->onReview);
    panel->onReview();
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !commits.empty(); }));
    // finish was never called directly, so the flag shows that the button asked for a review.
    EXPECT_TRUE(commits[0].second);
}

// ---- preparation

TEST_F(DictationCoordinator, aPreparationIsTakenOnlyWithUnchangedSettings) {
    auto catalog = [](const VoiceSettings&, const SharedStorageLocations&) {
        return MacVoicePreparation::Vocabulary{};
    };
    auto same = MacVoicePreparation::start(settings, locations, true, catalog);
    coordinator->begin(target(docA), false, same);
    // Taken over by the dictation, so it keeps running. The changed one below is stopped, since
    // its words were chosen with other hotwords.
    EXPECT_FALSE(same.stop->stop_requested());
    coordinator->end(false);

    VoiceSettings other = settings;
    other.manualHotwords = "岚枢码";
    // Started with its pause, so the stop can arrive before the catalog is read. That is why the
    // vocabulary below comes out as nullopt.
    auto changed = MacVoicePreparation::start(other, locations, false, catalog);
    coordinator->begin(target(docA), false, changed);
    EXPECT_TRUE(changed.stop->stop_requested());
    EXPECT_EQ(changed.vocabulary.get(), std::nullopt);
}

TEST(DictationPreparation, aCancelledPauseNeverReadsTheCatalog) {
    std::atomic<int> reads{0};
    auto catalog = [&](const VoiceSettings&, const SharedStorageLocations&) {
        ++reads;
        MacVoicePreparation::Vocabulary vocabulary;
        vocabulary.manual = {"岚枢码"};
        return vocabulary;
    };
    pinloom::testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    auto cancelled = MacVoicePreparation::start({}, locations, false, catalog);
    cancelled.cancel();
    // get() waits for the preparation's outcome, so the read count checked next can no longer
    // change.
    EXPECT_EQ(cancelled.vocabulary.get(), std::nullopt);
    EXPECT_EQ(reads.load(), 0);

    auto immediate = MacVoicePreparation::start({}, locations, true, catalog);
    // Without the pause the catalog is read once, and asking for the result twice does not read it
    // again.
    ASSERT_TRUE(immediate.vocabulary.get());
    EXPECT_EQ(immediate.vocabulary.get()->manual, std::vector<std::string>{"岚枢码"});
    EXPECT_EQ(reads.load(), 1);
}

// ---- the standby owner

struct StandbyConnection : ::testing::Test {
    void SetUp() override { live->names = {{docA, "A"}, {docB, "B"}}; }
    void TearDown() override { live->release(); }
    // Waits until the queue of chores is empty, so the recorded list can be compared as a whole.
    void settle() {
        ASSERT_TRUE(pumpUntil(*loop, [&] { return !connection.hasPendingChore(); }));
    }
    // Makes a session without a coordinator, enough for a claim to write its standbyDocument into.
    std::shared_ptr<VoiceDictationSession> dictation() {
        return VoiceDictationSession::create(*loop, {}, locations, std::nullopt, loop->now());
    }

    pinloom::testing::TempDir dir;
    SharedStorageLocations locations{dir.str()};
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::shared_ptr<RecordingLive> live = std::make_shared<RecordingLive>();
    // Holds on to the loop and the live double, so it is declared after both.
    MacVoiceConnection connection{*loop, live};
    platform::Uuid docA = platform::Uuid::random();
    platform::Uuid docB = platform::Uuid::random();
};

TEST_F(StandbyConnection, releaseByAnotherOwnerQueuesNothing) {
    // Cancelling for a session is the shortest way to leave a standby that belongs to it.
    connection.cancel(docA);
    settle();
    connection.releaseStandby(docB);
    // A release by a session that does not own the standby must not touch it, or closing one
    // document would cost another its warm start.
    EXPECT_FALSE(connection.hasPendingChore());
    EXPECT_EQ(connection.standbyOwner(), docA);
    connection.releaseStandby(docA);
    EXPECT_FALSE(connection.standbyOwner());
    settle();
    connection.releaseStandby(std::nullopt);  // nothing left to drop
    settle();
    EXPECT_EQ(live->chores(), (std::vector<std::string>{"cancel A", "discard A"}));
}

TEST_F(StandbyConnection, aClaimAfterAPendingCancelRunsAfterIt) {
    // Keeps the cancel from finishing, so the claim has to wait behind it.
    live->hold();
    connection.cancel(docA);
    auto session = dictation();
    bool claimed = false;
    connection.claimStandby(session, docB, std::make_shared<DictationTask>(), [&] { claimed = true; });
    // Gives a claim that wrongly overtook the cancel time to call back; there is no event to wait
    // for.
    pumpUntil(
        *loop, [] { return false; }, 0.05);
    EXPECT_FALSE(claimed);
    live->release();
    ASSERT_TRUE(pumpUntil(*loop, [&] { return claimed; }));
    // The cancel left a standby for A, which B's claim discards before it goes on.
    EXPECT_EQ(live->chores(), (std::vector<std::string>{"cancel A", "discard A"}));
    // Claiming uses the standby up, so it has no owner until a finish or a cancel leaves a new
    // one.
    EXPECT_FALSE(connection.standbyOwner());
    EXPECT_EQ(session->standbyDocument, docB.string());
}

TEST_F(StandbyConnection, aClaimInTheSameSessionDiscardsNothing) {
    connection.cancel(docA);
    auto session = dictation();
    bool claimed = false;
    connection.claimStandby(session, docA, std::make_shared<DictationTask>(), [&] { claimed = true; });
    ASSERT_TRUE(pumpUntil(*loop, [&] { return claimed; }));
    // No discard: the standby already belongs to the claiming session and is handed over as it is.
    EXPECT_EQ(live->chores(), (std::vector<std::string>{"cancel A"}));
    EXPECT_EQ(session->standbyDocument, docA.string());
}

TEST_F(StandbyConnection, aCancelledClaimDoesNothing) {
    auto session = dictation();
    bool claimed = false;
    auto task = std::make_shared<DictationTask>();
    connection.claimStandby(session, docA, task, [&] { claimed = true; });
    // Comes after the claim was queued but before the loop runs it, so the claim must look at the
    // task when its turn comes.
    task->cancel();
    pumpUntil(
        *loop, [] { return false; }, 0.05);
    EXPECT_FALSE(claimed);
    EXPECT_FALSE(session->standbyDocument);
}

TEST_F(StandbyConnection, aCancelledFinishReturnsTheTextWithoutRecordingTheOwner) {
    live->setFinalText(std::string("文本"));
    auto task = std::make_shared<DictationTask>();
    std::optional<std::string> text;
    connection.finish(docA, task, [&](std::optional<std::string> t) { text = t; });
    // The text is still handed back, but a cancelled finish must not record an owner, which could
    // overwrite the choice of whoever cancelled it.
    task->cancel();
    ASSERT_TRUE(pumpUntil(*loop, [&] { return text.has_value(); }));
    EXPECT_EQ(*text, "文本");
    EXPECT_FALSE(connection.standbyOwner());

    // The same call without the cancel, to show that the missing owner above was due to the cancel
    // alone.
    std::optional<std::string> second;
    connection.finish(docA, std::make_shared<DictationTask>(), [&](std::optional<std::string> t) { second = t; });
    ASSERT_TRUE(pumpUntil(*loop, [&] { return second.has_value(); }));
    EXPECT_EQ(connection.standbyOwner(), docA);
}

}  // namespace
