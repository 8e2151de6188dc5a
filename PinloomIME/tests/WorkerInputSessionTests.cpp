#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

#include "PinloomCore/dict/CoreResources.h"
#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/sources/DateTimeFormatUsage.h"
#include "PinloomIME/session/WorkerInputSession.h"
#include "PinloomIME/tests/FakeEngineSupport.h"
#include "engine-program/server/EngineServer.h"

using namespace pinloom;
using Action = EngineRequest::Action;

namespace {

const std::filesystem::path resources = std::filesystem::path(PINLOOM_BINARY_DIR) / "resources";
const std::filesystem::path builtBundle = std::filesystem::path(PINLOOM_BINARY_DIR) / "PinloomEngine.app";

// Looks for the main dictionary file alone; the tests that compose for real skip themselves when
// it is missing.
bool haveDictionaries() { return std::filesystem::exists(resources / DictionaryBundle::mainDATFilename); }

// In-process sessions made as the engine program makes its own.
WorkerInputSession::FallbackFactory sessionsOver(const SharedStorageLocations& locations) {
    // Set for the whole process, and before the bundle is opened.
    CoreResources::setDirectory(resources.string());  // as the engine program names its own
    // Opened once per factory and captured by the lambda, so the sessions made by one factory
    // share the same bundle.
    auto bundle = DictionaryBundle::open(resources.string(), locations.userDictURL(), locations.userBigramURL(), false);
    return [bundle, locations](bool abbreviations) {
        // Each session gets log objects of its own, but over the same files. Only the
        // abbreviations choice varies from call to call.
        return std::make_unique<InputSession>(
            bundle, KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
            std::make_shared<DeltaLog>(locations.deltaLogURL()),
            std::make_shared<DeltaLog>(locations.bigramDeltaLogURL()), UserDictOverlay(EngineServer::overlayCapacity),
            abbreviations, std::make_shared<DateTimeFormatUsageStore>(locations.dateTimeFormatUsageURL()));
    };
}

// A fallback factory for tests that must never switch.
std::unique_ptr<InputSession> noFallback(bool) {
    // Marks the test as failed without ending it; the null session that follows tells the caller
    // there is nothing to switch to.
    ADD_FAILURE() << "switched to the in-process session";
    return nullptr;
}

// Tests on the real engine check what it answers, not how fast: a loaded machine or the sanitizer
// build must not turn a slow answer into a switch.
const EngineDeadlines kPatientDeadlines{5, 5, 10, 2};

// An exact tap on the layout that the in-process sessions also use, so both sides of a comparison
// receive the same input.
KeyTapEvent key(char c) {
    return KeyTapEvent::exact(std::string(1, c), KeyboardLayoutModel::standardQWERTY(), 0, true);
}

}  // namespace

// Types the same keys into the engine and into an in-process twin and expects the same bar, first
// with the engine alive and then with it killed before the last key.
TEST(WorkerInputSession, engineKilledMidCompositionLeavesTheSameComposition) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    const auto info = readEngineInfo((builtBundle / "Contents/Info.plist").string());
    ASSERT_TRUE(info);
    // The process number in the name keeps test programs that run at the same time out of each
    // other's storage.
    const auto shared = std::filesystem::temp_directory_path() / ("pinloom-switch-" + std::to_string(getpid()));
    std::filesystem::create_directories(shared);
    const SharedStorageLocations locations(shared.string());
    // One worker serves all three key sequences, so the one that kills the engine has to come
    // last.
    auto worker = std::make_shared<EngineWorker>(MacEnginePackage{builtBundle.string(), {info->version, info->build}},
                                                 locations, EngineWorker::DisconnectHandler{}, kPatientDeadlines);
    EXPECT_TRUE(worker->supportsSentenceLookup());
    const auto factory = sessionsOver(locations);

    for (const std::string keys : {"vsgo", "nihkma", "uiuid"}) {
        SCOPED_TRACE(keys);
        WorkerInputSession remote(worker, locations.userDictURL(), factory, false);
        ASSERT_TRUE(remote.open());
        // The twin comes from the very factory that the remote session falls back on, so after a
        // switch both sides are built alike.
        InProcessInputSession local(factory(false));
        remote.setPrecedingContext("今天");
        local.setPrecedingContext("今天");
        // Everything but the last key, which is kept back for the comparison after the engine may
        // have died.
        for (char c : keys.substr(0, keys.size() - 1)) {
            const auto fromEngine = remote.handleTap(key(c));
            EXPECT_EQ(fromEngine.composingText, local.handleTap(key(c)).composingText);
        }
        EXPECT_FALSE(remote.hasSwitched());
        // Each accepted tap is kept for replay: three for "vsgo", five for "nihkma", four for
        // "uiuid".
        EXPECT_EQ(remote.pending().size(), keys.size() - 1);
        if (keys == "uiuid") {
            // The engine dies: the next key is answered in process after the replay.
            ::kill(worker->processIdentifier(), SIGKILL);
            // waitpid returns 0 while the process still runs, so this waits up to about two
            // seconds for it to end and collects it. Without the wait the next key could be sent
            // before the kill has taken effect.
            for (int i = 0; i < 2000 && ::waitpid(worker->processIdentifier(), nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const CandidateBarSnapshot after = remote.handleTap(key(keys.back()));
        const CandidateBarSnapshot expected = local.handleTap(key(keys.back()));
        // The engine's frames leave the track lists out; everything else is the same bar.
        CandidateBarSnapshot comparable = expected;
        // Only the expected side is trimmed, so the engine's snapshot is compared exactly as it
        // arrived.
        comparable.aTrackCandidates.clear();
        comparable.bTrackCandidates.clear();
        EXPECT_EQ(after, comparable);
        // True only for the killed engine. The other sequences must match without a switch, or the
        // comparison would be between two in-process sessions.
        EXPECT_EQ(remote.hasSwitched(), keys == "uiuid");
        EXPECT_FALSE(after.allCandidates.empty());
    }
    EXPECT_FALSE(worker->connected());
    std::filesystem::remove_all(shared);
}

// A rejection is an answer from a working engine, not a failure of the connection, so it must lead
// neither to a switch nor to a disconnect.
TEST(WorkerInputSession, rejectedTapKeepsTheShownSnapshotAndTheEngine) {
    FakePackage fake("rejectTaps 会话不存在\n");
    auto worker = std::make_shared<EngineWorker>(fake.package(), fake.locations());
    WorkerInputSession session(worker, fake.locations().userDictURL(), noFallback, false);
    ASSERT_TRUE(session.open());
    // This is the first tap, so the snapshot to be kept is still the empty one.
    EXPECT_EQ(session.handleTap(key('a')), CandidateBarSnapshot::empty());
    EXPECT_FALSE(session.hasSwitched());
    // The engine did not take the tap, so replaying it later would add a letter that was never
    // part of the composition.
    EXPECT_TRUE(session.pending().empty());
    EXPECT_TRUE(worker->connected());
}

// A context is sent with the first tap after it was set and not repeated. Here a carries "前文", b
// nothing new, c the cleared context, and d nothing again.
TEST(WorkerInputSession, contextTravelsOnceWithTheNextTap) {
    FakePackage fake("");
    auto worker = std::make_shared<EngineWorker>(fake.package(), fake.locations());
    {
        // The inner scope ends the session before the log is read; its "close" is sent on
        // destruction and belongs to the expected list.
        WorkerInputSession session(worker, fake.locations().userDictURL(), noFallback, false);
        ASSERT_TRUE(session.open());
        session.setPrecedingContext("前文");
        session.handleTap(key('a'));
        session.handleTap(key('b'));
        session.setPrecedingContext("");  // empty counts as none: the engine's context is cleared
        session.handleTap(key('c'));
        session.setPrecedingContext(std::nullopt);  // no change
        session.handleTap(key('d'));
        EXPECT_EQ(session.currentSnapshot().composingText, "abcd");
        EXPECT_EQ(session.pending().size(), 4u);
        // The last value that took effect was the empty one; the nullopt after it changed nothing.
        EXPECT_FALSE(session.hasRankingContext());
        session.setPrecedingContext("你好 world");
        EXPECT_TRUE(session.hasRankingContext());

        session.reset();  // an empty composition empties the replay list
        EXPECT_TRUE(session.pending().empty());
        EXPECT_EQ(session.currentSnapshot(), CandidateBarSnapshot::empty());
    }
    // Four taps and one reset are all that was sent between open and close: setting a context
    // sends nothing by itself.
    EXPECT_EQ(fake.received(), (std::vector<std::string>{"hello", "open", "tap set:前文", "tap unchanged", "tap set",
                                                         "tap unchanged", "reset", "close"}));
}

// A letter typed while composing is offered as a literal first; the engine can never take one, so it is
// not asked.
TEST(WorkerInputSession, onlyCharactersThatCanBeLiteralsAreOfferedToTheEngine) {
    FakePackage fake("");
    auto worker = std::make_shared<EngineWorker>(fake.package(), fake.locations());
    {
        WorkerInputSession session(worker, fake.locations().userDictURL(), noFallback, false);
        ASSERT_TRUE(session.open());
        // Starts the composition that the literals would be added to.
        session.handleTap(key('a'));
        for (const char* text : {"b", "Z", ";", "ab", "12", "", "中"})
            EXPECT_FALSE(session.appendLiteral(text, false)) << text;
        // One digit, two symbols and an apostrophe. What counts is that each is sent, giving four
        // appendLiteral entries; the answers are not looked at.
        for (const char* text : {"1", "@", "-", "'"}) session.appendLiteral(text, false);
    }
    EXPECT_EQ(fake.received(), (std::vector<std::string>{"hello", "open", "tap unchanged", "appendLiteral",
                                                         "appendLiteral", "appendLiteral", "appendLiteral", "close"}));
}

TEST(WorkerInputSession, onlySelectionsThatKeepComposingAreReplayed) {
    const CandidateItem part("c1", "你", CandidateTrack::aTrack(), 0, 1, false);
    for (const bool commits : {false, true}) {
        FakePackage fake(commits ? "commitOnSelect 你好\n" : "");
        auto worker = std::make_shared<EngineWorker>(fake.package(), fake.locations());
        WorkerInputSession session(worker, fake.locations().userDictURL(), noFallback, false);
        ASSERT_TRUE(session.open());
        session.handleTap(key('n'));
        session.handleTap(key('i'));
        const CommitResult result = session.selectCandidate(part);
        EXPECT_EQ(result.committedText, commits ? std::optional<std::string>("你好") : std::nullopt);
        // The result and the session must agree, or the caller would draw another bar than the one
        // the session holds.
        EXPECT_EQ(result.snapshot, session.currentSnapshot());
        EXPECT_TRUE(result.learnedWords.empty());
        // Kept: both taps, and the selection only when it committed nothing.
        EXPECT_EQ(session.pending().size(), commits ? 2u : 3u);
        // Clears the list whichever way the selection went, so nothing of this composition can be
        // replayed into the next.
        session.reset();
        EXPECT_TRUE(session.pending().empty());
    }
}

TEST(WorkerInputSession, previewNeverAdoptsAFrameAndFailsToTheEmptySnapshot) {
    FakePackage fake("");
    auto worker = std::make_shared<EngineWorker>(fake.package(), fake.locations());
    WorkerInputSession session(worker, fake.locations().userDictURL(), noFallback, false);
    ASSERT_TRUE(session.open());
    session.handleTap(key('a'));
    // A copy, so a change made by the preview would show in the comparison below.
    const EngineFrame before = session.frame();
    // The stand-in answers without a preview.
    EXPECT_EQ(session.previewCompositionDeletion(0, 1), CandidateBarSnapshot::empty());
    EXPECT_EQ(session.frame(), before);
    // Still just the tap: a preview changes nothing in the composition, so it is not kept for
    // replay.
    EXPECT_EQ(session.pending().size(), 1u);
}

TEST(WorkerInputSession, switchedSessionRunsInProcessAndNeverClosesTheEngineSession) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    FakePackage fake("silentAfter 3\n");  // hello, open, one tap; then nothing
    auto worker = std::make_shared<EngineWorker>(fake.package(), fake.locations());
    {
        WorkerInputSession session(worker, fake.locations().userDictURL(), sessionsOver(fake.locations()), true);
        ASSERT_TRUE(session.open());
        session.handleTap(key('n'));
        EXPECT_EQ(session.currentSnapshot().composingText, "n");
        // The engine stops answering: the tap times out, the kept tap is replayed in process.
        const CandidateBarSnapshot after = session.handleTap(key('i'));
        // The engine answered the first tap and went silent on the second. Both letters are in the
        // result, "n" from the replay and "i" from the call that timed out.
        EXPECT_TRUE(session.hasSwitched());
        EXPECT_EQ(after.rawInputText, "ni");
        // Nothing is kept any longer: the in-process session holds the composition itself, and
        // there is no further engine to replay it into.
        EXPECT_TRUE(session.pending().empty());
        // Every later call runs in process: nothing more reaches the engine.
        session.handleTap(key('h'));
        EXPECT_EQ(session.currentSnapshot().rawInputText, "nih");
    }
    EXPECT_EQ(fake.received(), (std::vector<std::string>{"hello", "open", "tap unchanged", "tap unchanged"}));
}

// Unlike a tap, a word change that meets a dead connection is not quietly answered by the new
// session. The caller gets the error, while the switch still takes place for the calls that
// follow.
TEST(WorkerInputSession, wordChangeThatSwitchesThrowsTheTransportError) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    FakePackage fake("silentAfter 2\n");
    auto worker = std::make_shared<EngineWorker>(fake.package(), fake.locations());
    WorkerInputSession session(worker, fake.locations().userDictURL(), sessionsOver(fake.locations()), false);
    ASSERT_TRUE(session.open());
    const CandidateItem word("u1", "你好", CandidateTrack::aTrack(), 0, 2, false);
    try {
        session.deleteUserCandidate(word);
        // Reached only if the call returned, which would report a deletion that the engine never
        // confirmed.
        ADD_FAILURE() << "deleted";
    } catch (const EngineChannelError& e) {
        EXPECT_EQ(e, EngineChannelError::timedOut());
    }
    EXPECT_TRUE(session.hasSwitched());
    // The next one is the in-process session's own answer: the word is unknown there.
    EXPECT_EQ(session.deleteUserCandidate(word), std::nullopt);
}

namespace {

// A worker on the built engine program, with sessions of its own and in-process twins to compare with.
struct RealEngine {
    // Declared before locations, whose initializer creates this folder and then takes its path.
    // Members are initialized in the order of declaration, so the two must stay this way round.
    std::filesystem::path shared;
    SharedStorageLocations locations;
    std::shared_ptr<EngineWorker> worker;
    // Makes the in-process twins and also serves as the fallback of the remote sessions.
    WorkerInputSession::FallbackFactory factory;

    explicit RealEngine(const std::string& name)
        : shared(std::filesystem::temp_directory_path() / ("pinloom-" + name + "-" + std::to_string(getpid()))),
          locations((std::filesystem::create_directories(shared), shared.string())) {
        const auto info = readEngineInfo((builtBundle / "Contents/Info.plist").string());
        worker = std::make_shared<EngineWorker>(MacEnginePackage{builtBundle.string(), {info->version, info->build}},
                                                locations, EngineWorker::DisconnectHandler{}, kPatientDeadlines);
        factory = sessionsOver(locations);
    }
    // The engine writes what it learned on a thread of its own, after its answer: the program ends
    // (the worker closes its input and waits for it) before its folder is removed under it.
    ~RealEngine() {
        // The worker ends only when its last owner lets go. The tests declare their session after
        // this object, so the session is destroyed first and any share it holds is gone by now.
        worker.reset();
        // The overload with an error code is used because a failed removal must not throw out of a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(shared, ignored);
    }

    // Returns once the process has ended and been collected, or after about two seconds, so the
    // next request really meets a dead engine. The global kill has to be written with :: because
    // this method's name hides it.
    void kill() {
        ::kill(worker->processIdentifier(), SIGKILL);
        for (int i = 0; i < 2000 && ::waitpid(worker->processIdentifier(), nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// A template so that the remote session and its in-process twin can be fed by the same code. The
// snapshots are dropped, as the callers look at the session afterwards.
template <class Session>
void typeKeys(Session& session, const std::string& keys) {
    for (char c : keys) session.handleTap(key(c));
}

}  // namespace

// Compares the word pages for lengths 1 to 4 from both sides after the same ten keys, then chooses
// a word from one of them.
TEST(WorkerInputSession, lengthPagesThroughTheEngineAreTheInProcessPages) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    RealEngine engine("length");
    WorkerInputSession remote(engine.worker, engine.locations.userDictURL(), engine.factory, false);
    ASSERT_TRUE(remote.open());
    InProcessInputSession local(engine.factory(false));
    const std::string keys = "vsgonihkma";
    typeKeys(remote, keys);
    typeKeys(local, keys);
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // The lookup may be missing, and what it holds is a callable that may itself return no
        // page. Both levels are checked before the items are read.
        auto fromEngine = remote.lengthLookup(n);
        auto inProcess = local.lengthLookup(n);
        ASSERT_TRUE(fromEngine);
        ASSERT_TRUE(inProcess);
        const auto page = (*fromEngine)();
        ASSERT_TRUE(page);
        // Two empty pages would also be equal, so each page must first be shown to have words.
        EXPECT_FALSE(page->items.empty());
        EXPECT_EQ(page, (*inProcess)());
    }
    // A word of the page is chosen through the engine, which finds it in its own page.
    const auto page = (*remote.lengthLookup(2))();
    ASSERT_TRUE(page && !page->items.empty());
    remote.selectCandidate(page->items.front());
    // The chosen word is now the one fixed segment of the composition, which shows that the engine
    // recognized an item taken from a page and not from the bar.
    EXPECT_EQ(remote.currentSnapshot().selectedSegments, std::vector<std::string>{page->items.front().text});
}

// Sentences come from a look-ahead and not from the bar. The first half chooses one after the
// engine has died; the second puts one in first place and lets commit-top take it.
TEST(WorkerInputSession, sentencesOfTheEngineSurviveASwitchAndAPromotion) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    const std::string keys = "vsgonihkma";
    // Returns the beam sentence at position skip, counted from 0 and passing over other choices.
    // With skip 1 the first match lowers the count to 0 and the second is returned. Too few
    // matches give no value.
    auto beamOf = [](const SentenceBatch& batch, size_t skip) -> std::optional<CandidateItem> {
        for (const auto& item : batch.choices)
            if (item.id.starts_with("beam:") && skip-- == 0) return item;
        return std::nullopt;
    };
    {
        // A whole-input sentence chosen after the engine died is found in the replayed look-ahead.
        RealEngine engine("beam");
        WorkerInputSession remote(engine.worker, engine.locations.userDictURL(), engine.factory, false);
        ASSERT_TRUE(remote.open());
        typeKeys(remote, keys);
        auto lookup = remote.sentenceLookup(false);
        ASSERT_TRUE(lookup);
        // Half the number of keys, so 5 for the ten keys typed here.
        const auto batch = (*lookup)(int(keys.size() / 2), {});
        ASSERT_TRUE(batch);
        const auto chosen = beamOf(*batch, 0);
        ASSERT_TRUE(chosen);
        // Killed only after the batch has arrived, so the chosen sentence is one that the dead
        // engine alone had offered. The selection has to replay the ten taps and find it again in
        // process.
        engine.kill();
        const CommitResult result = remote.selectCandidate(*chosen);
        EXPECT_TRUE(remote.hasSwitched());
        EXPECT_EQ(result.committedText, chosen->text);
    }
    {
        // A promoted sentence is what commit-top commits, by name, in the engine.
        RealEngine engine("promote");
        WorkerInputSession remote(engine.worker, engine.locations.userDictURL(), engine.factory, false);
        ASSERT_TRUE(remote.open());
        typeKeys(remote, keys);
        const auto batch = (*remote.sentenceLookup(false))(int(keys.size() / 2), {});
        ASSERT_TRUE(batch);
        std::optional<CandidateItem> chosen;
        // Looks for a sentence that differs from the one already in first place. With an equal
        // text the checks below would pass even if the promotion had done nothing.
        for (size_t skip = 0; !chosen || chosen->text == remote.currentSnapshot().firstScreenSlots.front().text;
             ++skip) {
            chosen = beamOf(*batch, skip);
            // Also ends the loop: once the sentences run out, beamOf returns nothing and the test
            // stops here.
            ASSERT_TRUE(chosen) << "no sentence other than the first";
        }
        const auto promoted = remote.promoteSentence(*chosen, {}, remote.currentSnapshot(), false, batch);
        ASSERT_TRUE(promoted);
        // The promoted sentence has to be visible in the first slot, since that is what the user
        // expects commit-top to take.
        EXPECT_EQ(promoted->firstScreenSlots.front().text, chosen->text);
        const auto committed = remote.commitTopCandidate();
        ASSERT_TRUE(committed);
        EXPECT_EQ(committed->committedText, chosen->text);
    }
}

TEST(WorkerInputSession, hungEngineIsAnsweredInProcessWithoutWaitingForItsEnd) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    FakePackage fake("silentAfter 2\nignoreTerm true\n");  // hello, open; then nothing, deaf to SIGTERM
    auto worker = std::make_shared<EngineWorker>(fake.package(), fake.locations());
    // The switch to the in-process session happens while the engine still runs.
    std::optional<bool> engineRanAtSwitch;
    // Wraps the real factory to look at the engine at the very moment the session asks for its
    // replacement. The sessions factory is built once, in the capture.
    auto factory = [&, sessions = sessionsOver(fake.locations())](bool abbreviations) {
        engineRanAtSwitch = !isZombieOrGone(worker->processIdentifier());
        return sessions(abbreviations);
    };
    WorkerInputSession session(worker, fake.locations().userDictURL(), factory, false);
    ASSERT_TRUE(session.open());
    const CandidateBarSnapshot after = session.handleTap(key('n'));
    // An empty value would mean that the factory was never called, and false that the switch came
    // only after the engine had ended; both fail.
    EXPECT_EQ(engineRanAtSwitch, true);
    EXPECT_TRUE(session.hasSwitched());
    EXPECT_EQ(after.rawInputText, "n");
    EXPECT_FALSE(worker->connected());
}

// With the engine dead and no dictionaries the session has nothing to compose with. It must then
// stay out of the way of typing, and recover by itself on a later key. A factory that throws has
// to be treated like one that returns nothing.
TEST(WorkerInputSession, withoutAFallbackTheSessionShowsNothingAndLetsKeysThroughUntilOneCanBeBuilt) {
    if (!haveDictionaries()) GTEST_SKIP() << "dictionary resources not built";
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "the factory throws" : "the factory has no session");
        FakePackage fake("");
        auto worker = std::make_shared<EngineWorker>(fake.package(), fake.locations());
        // Captured by reference in the factory below, so setting it later changes what the next
        // attempt gets.
        bool dictionariesBack = false;
        const auto real = sessionsOver(fake.locations());
        WorkerInputSession session(
            worker, fake.locations().userDictURL(),
            [&](bool abbreviations) -> std::unique_ptr<InputSession> {
                if (dictionariesBack) return real(abbreviations);
                if (throws) throw std::runtime_error("damaged dictionary");
                return nullptr;
            },
            false);
        ASSERT_TRUE(session.open());
        session.handleTap(key('n'));
        // Proves that the engine was composing before it is killed, so the empty text afterwards
        // is a real change.
        ASSERT_EQ(session.currentSnapshot().composingText, "n");
        ::kill(worker->processIdentifier(), SIGKILL);

        // The engine is gone and nothing can take over: no composition, no candidates, and every key
        // answered as not taken, so the client types it.
        EXPECT_TRUE(session.handleTap(key('i')).composingText.empty());
        // Degraded and switched exclude each other here: the session has left the engine but has
        // not reached an in-process session yet.
        EXPECT_TRUE(session.isDegraded());
        EXPECT_FALSE(session.hasSwitched());
        EXPECT_TRUE(session.currentSnapshot().firstScreenSlots.empty());
        EXPECT_FALSE(session.commitTopCandidate());
        EXPECT_FALSE(session.appendLiteral("1", false));
        // The deletion is handed to the host, so Backspace still works in the client's own text.
        EXPECT_TRUE(std::holds_alternative<BackspaceAction::DeleteBackwardInHost>(session.handleBackspace().value));
        // A word change cannot simply pass through like a key, so it reports the failure by
        // throwing.
        EXPECT_THROW(session.deleteUserCandidate(CandidateItem{}), EngineChannelError);

        // Once the dictionaries can be opened, the next key composes in process.
        dictionariesBack = true;
        // Only "w": the "n" typed before the engine died and the "i" that went to the client are
        // not brought back into the new composition.
        EXPECT_EQ(session.handleTap(key('w')).rawInputText, "w");
        EXPECT_TRUE(session.hasSwitched());
        EXPECT_FALSE(session.isDegraded());
    }
}
