// The input session's selection, commit and learning, backspace and undo, literal input and edits,
// personal word deletion and the personal dictionary reload, over small dictionaries built with the
// real builders.
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "PinloomCore/model/DateTimeFormatID.h"
#include "PinloomCore/personal/UserBigramBuilder.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/session/bar/BarItems.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomCore/tests/SessionResourceSupport.h"
#include "PinloomCore/tests/SessionTestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/PlatformError.h"
#include "platform/tests/TestSupport.h"

namespace pinloom {
namespace {

using namespace sessiontest;

using Scratch = pinloom::testing::TempDir;

// Codes use two keys per syllable. "nihk" has two words, 你好 with 230 and 拟好 with 150, so tests can
// pick the second one and watch the learning without the default getting in the way.
const std::vector<Word>& words() {
    static const std::vector<Word> list = {
        {"nihk", "你好", 230}, {"nihk", "拟好", 150}, {"ni", "你", 200}, {"hk", "好", 200},
        {"vsgo", "中国", 230}, {"vs", "中", 200},     {"go", "国", 200}, {"rf", "人", 200},
    };
    return list;
}

// A session that learns into the change queues of a shared folder.
struct LearningSession {
    // Must stay the first member: members are initialised in the order of declaration, and both
    // queues take their paths from it.
    SharedStorageLocations locations;
    std::shared_ptr<DeltaLog> wordsQueue;
    std::shared_ptr<DeltaLog> pairsQueue;
    std::unique_ptr<InputSession> session;
    double now = 1000;

    explicit LearningSession(const std::filesystem::path& shared,
                             std::shared_ptr<const DictionaryBundle> dictionaries = bundle(words()))
        : locations(shared.string()),
          wordsQueue(std::make_shared<DeltaLog>(locations.deltaLogURL())),
          pairsQueue(std::make_shared<DeltaLog>(locations.bigramDeltaLogURL())) {
        // The clock adds one second at every reading, so later events get later times. It captures
        // this object, which therefore has to stay where it was built for as long as the session
        // is used.
        session = std::make_unique<InputSession>(std::move(dictionaries), KeyboardLayoutModel::standardQWERTY(),
                                                 ScoringConfig::defaultConfig(), wordsQueue, pairsQueue,
                                                 UserDictOverlay(512), false, nullptr, [this] { return now += 1; });
    }
};

// Returns the first item with this text, or null. The pointer leads into the bar, so it is good
// only until that bar is replaced.
const CandidateItem* find(const CandidateBarSnapshot& bar, const std::string& text) {
    for (const auto& item : bar.allCandidates)
        if (item.text == text) return &item;
    return nullptr;
}

// Selects a candidate by its text, as a user would. The item is copied first because the selection
// replaces the bar it lives in. A missing word is recorded as a failure and gives an empty result,
// so the test goes on to its later checks.
CommitResult pick(InputSession& session, const std::string& text) {
    const auto* item = find(session.currentSnapshot(), text);
    EXPECT_TRUE(item) << "no candidate " << text;
    if (!item) return {};
    const CandidateItem copy = *item;
    return session.selectCandidate(copy);
}

// Turns events into "key=text" so that a whole list can be compared at once, order included. Kind
// and count are dropped here and checked separately where they matter.
std::vector<std::string> readings(const std::vector<UserDictDeltaEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.pinyin + "=" + e.text);
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Sequences of keys, selections, backspaces and literals, each step checked against the bar.

struct Step {
    std::string action;  // "type", "pick", "space", "back", "literal", "raw"
    std::string argument;
    std::optional<std::string> committed;  // what the step commits; absent: nothing
    std::string raw;  // the bar's raw input afterwards
    std::vector<std::string> held;  // the held segments afterwards
};

struct Sequence {
    std::string name;
    std::vector<Step> steps;
};

// Performs the steps in turn and, after every step, compares three things: the text committed by
// that step, the raw input left and the held segments. A new kind of action needs its own branch
// here, since an unlisted name runs nothing.
void run(InputSession& session, const Sequence& sequence) {
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
        const auto& step = sequence.steps[i];
        // Names the sequence and the step, counted from one, in a failure message; without it a
        // mismatch in the table could not be located.
        SCOPED_TRACE(sequence.name + ", step " + std::to_string(i + 1) + " " + step.action + " " + step.argument);
        std::optional<std::string> committed;
        if (step.action == "type") {
            type(session, step.argument);
        } else if (step.action == "pick") {
            committed = pick(session, step.argument).committedText;
        } else if (step.action == "space") {
            // Nothing comes back when there is nothing to commit. The value then stays absent,
            // which the last space step of the table expects.
            auto result = session.commitTopCandidate();
            if (result) committed = result->committedText;
        } else if (step.action == "back") {
            session.handleBackspace();
        } else if (step.action == "literal") {
            EXPECT_TRUE(session.appendLiteral(step.argument, false));
        } else if (step.action == "raw") {
            committed = session.takeRawInput();
        }
        EXPECT_EQ(committed, step.committed);
        EXPECT_EQ(session.currentSnapshot().rawInputText, step.raw);
        EXPECT_EQ(session.currentSnapshot().selectedSegments, step.held);
    }
}

TEST(InputSessionSequences, SelectionUndoAndBackspace) {
    using H = std::vector<std::string>;
    // A word commits when no keys are left after it; until then it is held. Picking 你好 from
    // "nihkvsgo" uses "nihk", holds the word and leaves "vsgo". Picking 中国 leaves nothing, so both
    // go out as 你好中国. Backspace works from the end: the four remaining keys go one by one, and the
    // next press turns the held 你好 back into "nihk", ready for another choice.
    const std::vector<Sequence> sequences = {
        {"a two-syllable word of four is held, the rest commits with it",
         {{"type", "nihkvsgo", {}, "nihkvsgo", {}},
          {"pick", "你好", {}, "vsgo", H{"你好"}},
          {"pick", "中国", "你好中国", "", {}}}},
        {"backspace takes keys, then the held word back into keys",
         {{"type", "nihkvsgo", {}, "nihkvsgo", {}},
          {"pick", "你好", {}, "vsgo", H{"你好"}},
          {"back", "", {}, "vsg", H{"你好"}},
          {"back", "", {}, "vs", H{"你好"}},
          {"back", "", {}, "v", H{"你好"}},
          {"back", "", {}, "", H{"你好"}},
          {"back", "", {}, "nihk", {}},
          {"space", "", "你好", "", {}}}},
        {"a connector holds the best word; undo removes only the connector",
         {{"type", "nihk", {}, "nihk", {}},
          {"literal", "-", {}, "", H{"你好", "-"}},
          {"type", "vs", {}, "vs", H{"你好", "-"}},
          {"back", "", {}, "v", H{"你好", "-"}},
          {"back", "", {}, "", H{"你好", "-"}},
          {"back", "", {}, "", H{"你好"}},
          {"back", "", {}, "nihk", {}}}},
        {"pieces joined by a connector commit as one text",
         {{"type", "nihk", {}, "nihk", {}},
          {"literal", "-", {}, "", H{"你好", "-"}},
          {"type", "vsgo", {}, "vsgo", H{"你好", "-"}},
          {"pick", "中国", "你好-中国", "", {}}}},
        {"the space bar commits held segments alone",
         {{"type", "nihk", {}, "nihk", {}},
          {"literal", "-", {}, "", H{"你好", "-"}},
          {"space", "", "你好-", "", {}},
          {"space", "", {}, "", {}}}},
        {"raw input commits held texts and keys as typed",
         {{"type", "nihkvsgo", {}, "nihkvsgo", {}},
          {"pick", "你好", {}, "vsgo", H{"你好"}},
          {"raw", "", "你好vsgo", "", {}},
          {"raw", "", {}, "", {}}}},
    };
    for (const auto& sequence : sequences) {
        // Every sequence starts with a new session, so held words and learned uses do not pass
        // from one to the next.
        auto session = makeSession(bundle(words()));
        run(*session, sequence);
    }
}

TEST(InputSessionSequences, BackspaceStatesAfterSyllables) {
    struct Case {
        std::string keys;
        std::string state;
        std::string raw;
    };
    // After "vsgo" loses its last key, "vs" is complete and "g" is left over, so it may begin a
    // syllable or be an auxiliary key. After "vs" loses one, the "v" has no syllable before it and
    // there is nothing to be unsure about.
    const std::vector<Case> cases = {
        {"vsgo", "ambiguous:g", "vsg"},  // a lone key after a syllable reads as an auxiliary key
        {"vs", "normal", "v"},
        {"v", "normal", ""},
    };
    for (const auto& c : cases) {
        auto session = makeSession(bundle(words()));
        type(*session, c.keys);
        auto action = session->handleBackspace();
        ASSERT_TRUE(action.as<BackspaceAction::UpdatedComposing>()) << c.keys;
        const auto& state = session->state();
        std::string name =
            state.isNormal() ? "normal" : std::string("ambiguous:") + char(state.as<EngineState::Ambiguous>()->aux1);
        EXPECT_EQ(name, c.state) << c.keys;
        EXPECT_EQ(session->currentSnapshot().rawInputText, c.raw) << c.keys;
    }
    auto session = makeSession(bundle(words()));
    // With nothing composed, the key is not the session's to handle and deletes in the host's text
    // instead.
    EXPECT_TRUE(session->handleBackspace().as<BackspaceAction::DeleteBackwardInHost>());
}

TEST(InputSessionSequences, BackspaceOfTheSecondAuxiliaryKeyKeepsOnlyACapsuleLock) {
    // Eight characters share the code "ni" plus h and x. The number drops by ten before each use,
    // so they run from 190 for 你 down to 120 for 倪 and have a definite order.
    std::vector<AuxCode> codes;
    uint8_t freq = 200;
    for (const char* c : {"你", "尼", "呢", "妮", "拟", "逆", "腻", "倪"})
        codes.push_back({"ni", 'h', 'x', c, freq -= 10});
    const auto dictionaries = bundle(words(), codes);
    // Writes the state as short text for comparison: "locked:hx" with both auxiliary keys,
    // "locked:h" with the first alone, "ambiguous:h" while the key is undecided.
    auto stateOf = [](const InputSession& session) {
        const auto& state = session.state();
        if (const auto* locked = state.as<EngineState::LockedAux>()) {
            return std::string("locked:") + char(locked->aux1) +
                   (locked->aux2 ? std::string(1, char(*locked->aux2)) : "");
        }
        if (const auto* ambiguous = state.as<EngineState::Ambiguous>())
            return std::string("ambiguous:") + char(ambiguous->aux1);
        return std::string("normal");
    };

    auto capsuled = makeSession(dictionaries);
    type(*capsuled, "nih");
    const auto& all = capsuled->currentSnapshot().allCandidates;
    const auto capsule = std::find_if(
        all.begin(), all.end(), [](const CandidateItem& item) { return item.track.is<CandidateTrack::AuxCapsule>(); });
    ASSERT_NE(capsule, all.end());
    // Choosing the capsule opens it and locks the first key; it commits no text, unlike choosing a
    // word.
    const auto opened = capsuled->selectCandidate(*capsule);
    EXPECT_TRUE(opened.didExpandAuxCapsule);
    EXPECT_FALSE(opened.committedText);
    EXPECT_EQ(stateOf(*capsuled), "locked:h");
    type(*capsuled, "x");
    EXPECT_EQ(stateOf(*capsuled), "locked:hx");
    // The lock on h came from the user's own choice of the capsule, so it outlives the x.
    capsuled->handleBackspace();
    EXPECT_EQ(stateOf(*capsuled), "locked:h");

    // The same keys without the capsule: here the lock came from typing the second key, so
    // deleting that key takes the lock away and h is undecided again.
    auto automatic = makeSession(dictionaries);
    type(*automatic, "nihx");
    ASSERT_EQ(stateOf(*automatic), "locked:hx");
    automatic->handleBackspace();
    EXPECT_EQ(stateOf(*automatic), "ambiguous:h");
}

TEST(InputSessionSequences, DeletionGestureRestoresCharacterByCharacter) {
    auto session = makeSession(bundle(words()));
    type(*session, "nihkvs");
    pick(*session, "你好");
    std::vector<std::string> raws;
    for (int i = 0; i < 3; ++i) {
        // Each call deletes one character and returns the new bar: "vs" becomes "v", then nothing,
        // and the third call reaches into the held 你好.
        auto bar = session->deleteComposingCharacter();
        ASSERT_TRUE(bar);
        raws.push_back(bar->rawInputText);
    }
    // The third deletion takes the held word back into its keys and deletes the last of them.
    EXPECT_EQ(raws, (std::vector<std::string>{"v", "", "nih"}));
    // Restoring walks back through the deletions, latest first. The first call undoes the step
    // into the held word, so 你好 is held again with no keys after it; the second brings back the
    // "v".
    EXPECT_EQ(session->restoreComposingCharacter()->selectedSegments, std::vector<std::string>{"你好"});
    EXPECT_EQ(session->restoreComposingCharacter()->rawInputText, "v");
    // Ending the gesture forgets the steps not yet restored. The "s" of "vs" is still missing at
    // this point and can no longer be brought back.
    session->finishCompositionDeletion();
    EXPECT_FALSE(session->restoreComposingCharacter());
    EXPECT_EQ(session->currentSnapshot().rawInputText, "v");
}

TEST(InputSessionSequences, DeletingTrailingUnitsAndPreviews) {
    // Each held segment counts as one unit, however many characters it has, and so does each raw
    // key: two held segments plus four keys make six.
    auto composed = [] {
        auto session = makeSession(bundle(words()));
        type(*session, "nihk");
        session->appendLiteral("-", false);
        type(*session, "vsgo");  // units: 你好, -, v, s, g, o
        return session;
    };
    {
        auto session = composed();
        EXPECT_EQ(session->compositionDeletionUnitCount(), 6);
        const auto before = session->currentSnapshot();
        // Five units from the end are the four keys and the hyphen, so 你好 is left. A preview must
        // show this without touching the session, which the comparison with the earlier bar
        // checks.
        const auto preview = session->previewCompositionDeletion(5);
        EXPECT_EQ(preview.selectedSegments, std::vector<std::string>{"你好"});
        EXPECT_EQ(session->currentSnapshot(), before);
        EXPECT_EQ(session->previewCompositionDeletion(6), CandidateBarSnapshot::empty());
        EXPECT_EQ(session->compositionDeletionUnitCount(), 6);
        // This form takes a range from the front instead of a count from the end. Units 0 to 1,
        // the end not included, are just 你好, so the hyphen is what stays held.
        EXPECT_EQ(session->previewCompositionDeletionIn(0, 1).selectedSegments, std::vector<std::string>{"-"});
        EXPECT_EQ(session->currentSnapshot(), before);
    }
    struct Case {
        int64_t count;
        std::string raw;
        std::vector<std::string> held;
    };
    // Counts run from the end: 2 takes "g" and "o", 4 takes the keys and leaves both held
    // segments, 5 takes the hyphen too. Zero and anything above six fall outside the range.
    const std::vector<Case> cases = {
        {0, "vsgo", {"你好", "-"}},  // out of range: unchanged
        {7, "vsgo", {"你好", "-"}},
        {2, "vs", {"你好", "-"}},
        {4, "", {"你好", "-"}},
        {5, "", {"你好"}},  // raw characters plus one drops the newest held segment
        {6, "", {}},  // everything: reset
    };
    for (const auto& c : cases) {
        auto session = composed();
        const auto bar = session->deleteCompositionSuffix(c.count);
        EXPECT_EQ(bar.rawInputText, c.raw) << c.count;
        EXPECT_EQ(bar.selectedSegments, c.held) << c.count;
        // Unlike the preview, this call does change the session, so the returned bar has to be the
        // current one.
        EXPECT_EQ(session->currentSnapshot(), bar) << c.count;
    }
}

// ---------------------------------------------------------------------------------------------------
// Commit results and learning

TEST(InputSessionCommit, UnofferedItemsCommitNothing) {
    auto session = makeSession(bundle(words()));
    type(*session, "nihk");
    // The item keeps the id and track of a real candidate and differs in its text, so a matching
    // id alone must not be enough to commit.
    CandidateItem stranger = *find(session->currentSnapshot(), "你好");
    stranger.text = "陌生";
    const auto before = session->currentSnapshot();
    const auto result = session->selectCandidate(stranger);
    EXPECT_FALSE(result.committedText);
    EXPECT_EQ(result.snapshot, before);
    EXPECT_EQ(session->currentSnapshot().rawInputText, "nihk");
    // Both ends just outside the list are refused, -1 and the size itself. The refusals leave the
    // composition as it was, so index 0 still commits the first word afterwards.
    EXPECT_FALSE(session->selectCandidateAt(-1));
    EXPECT_FALSE(session->selectCandidateAt(int64_t(before.allCandidates.size())));
    EXPECT_EQ(session->selectCandidateAt(0)->committedText, std::optional<std::string>("你好"));
}

TEST(InputSessionCommit, HeldWordsAreLearnedWithTheirPairAndThePhrase) {
    Scratch dir;
    LearningSession learning(dir.path);
    auto& session = *learning.session;
    type(session, "nihkvsgo");
    // The word is held and not yet committed, so nothing is learned at this point; it could still
    // be taken back with backspace.
    EXPECT_TRUE(pick(session, "你好").learnedWords.empty());
    const auto result = pick(session, "中国");
    ASSERT_EQ(result.committedText, std::optional<std::string>("你好中国"));
    // The order is fixed: the words as held, then the pair as previous word and next word, then
    // the whole phrase under the joined keys.
    EXPECT_EQ(readings(result.learnedWords),
              (std::vector<std::string>{"nihk=你好", "vsgo=中国", "@bg:你好=中国", "nihkvsgo=你好中国"}));
    for (const auto& event : result.learnedWords) {
        EXPECT_EQ(event.kind, UserDictDeltaEvent::Kind::commit);
        // Each event stands for one use; repeated use adds up through further events.
        EXPECT_EQ(event.countDelta, 1u);
        EXPECT_EQ(event.isLearned, std::optional<bool>(true));
    }
    // The pair goes to a queue of its own, which leaves three of the four events in the words
    // queue.
    EXPECT_EQ(learning.wordsQueue->readAll().size(), 3u);
    EXPECT_EQ(readings(learning.pairsQueue->readAll()), std::vector<std::string>{"@bg:你好=中国"});
    // The phrase is known to the running session at once, without a reload of the personal
    // dictionary.
    EXPECT_TRUE(SessionBarServices(session).usage("nihkvsgo").contains("你好中国"));
}

TEST(InputSessionCommit, ConnectorPiecesLearnOnePairAndARawPhrase) {
    Scratch dir;
    LearningSession learning(dir.path);
    auto& session = *learning.session;
    type(session, "nihk");
    session.appendLiteral("-", false);
    type(session, "vsgo");
    // The pair joins the words on either side of the hyphen and leaves the hyphen out. The phrase
    // keeps it in its text and is filed under "@raw:", where the same two words without a hyphen
    // are filed under their plain code.
    const auto result = pick(session, "中国");
    ASSERT_EQ(result.committedText, std::optional<std::string>("你好-中国"));
    // The connector's key is no letter, so the key reading holds the eight letters only.
    EXPECT_EQ(readings(result.learnedWords),
              (std::vector<std::string>{"nihk=你好", "vsgo=中国", "@bg:你好=中国", "@raw:nihkvsgo=你好-中国"}));
}

TEST(InputSessionCommit, ShortEnglishWordsAndMissingQueues) {
    Scratch dir;
    LearningSession learning(dir.path);
    auto& session = *learning.session;
    // Both calls use the same key, so the text decides: "ok" with two characters is dropped and
    // "ok2" with three is queued.
    session.learning().recordUserCommit("@en:ok", "ok", false);
    session.learning().recordUserCommit("@en:ok", "ok2", false);
    EXPECT_EQ(readings(learning.wordsQueue->readAll()), std::vector<std::string>{"@en:ok=ok2"});

    // This session has no queues. The result lists no learned words, since none could be written,
    // yet the session itself still remembers the use for its own ranking.
    auto silent = makeSession(bundle(words()));
    type(*silent, "nihk");
    const auto result = pick(*silent, "拟好");
    EXPECT_TRUE(result.learnedWords.empty());
    EXPECT_TRUE(SessionBarServices(*silent).usage("nihk").contains("拟好"));
}

TEST(InputSessionCommit, WordsLongerThanThePersonalDictionaryHoldsAreNotLearned) {
    Scratch dir;
    LearningSession learning(dir.path);
    auto& session = *learning.session;
    std::string longest;
    for (int i = 0; i < 85; ++i) longest += "长";  // 255 bytes
    // One character more makes 258 bytes. The word is refused as a whole, not shortened, and stays
    // out of both the queue and the session's own memory.
    session.learning().recordUserCommit("@raw:ab", longest + "长", false);
    EXPECT_TRUE(learning.wordsQueue->readAll().empty());
    EXPECT_TRUE(SessionBarServices(session).usage("@raw:ab").empty());
    // Exactly 255 bytes is still accepted, which pins the limit from the other side.
    session.learning().recordUserCommit("@raw:ab", longest, false);
    EXPECT_EQ(learning.wordsQueue->readAll().size(), 1u);
    EXPECT_TRUE(SessionBarServices(session).usage("@raw:ab").contains(longest));
}

TEST(InputSessionCommit, PairsNeedADifferentPreviousWordAndAShortKeyReading) {
    Scratch dir;
    LearningSession learning(dir.path);
    auto& session = *learning.session;
    // The text before the cursor already ends in the word about to be committed. A pair of 你好 with
    // itself is not learned, so the word is the only event.
    session.setPrecedingContext("我说你好");
    type(session, "nihk");
    auto same = pick(session, "你好");
    EXPECT_EQ(readings(same.learnedWords), std::vector<std::string>{"nihk=你好"});

    // Two segments of 129 keys give a key reading of 258, too long for the phrase to be queued.
    // Both hold the same word, so they give no pair either. The segments are built by hand and
    // passed straight to the learning code, since typing them would run into the limit on a
    // composition.
    SelectedSegment longSegment{bar::rawCandidate("长"), {}, {}};
    for (int i = 0; i < 129; ++i) longSegment.taps.push_back(session.hardwareTap('a'));
    const auto before = learning.wordsQueue->readAll().size();
    session.learning().learnAssembledPhrase({longSegment, longSegment}, nullptr, "", "长长");
    EXPECT_EQ(learning.wordsQueue->readAll().size(), before);
    EXPECT_TRUE(learning.pairsQueue->readAll().empty());
}

TEST(InputSessionCommit, DefaultSentenceLearnsItsWordsPickedSentenceAlsoItself) {
    // There is no entry for the four syllables together, so the first candidate has to be a
    // sentence put together from these two words.
    const std::vector<Word> sentenceWords = {{"nihk", "你好", 230}, {"vsgo", "中国", 230}};
    for (bool byDefault : {true, false}) {
        Scratch dir;
        LearningSession learning(dir.path, bundle(sentenceWords));
        auto& session = *learning.session;
        type(session, "nihkvsgo");
        const auto& first = session.currentSnapshot().firstScreenSlots.front();
        ASSERT_EQ(first.text, "你好中国");
        ASSERT_EQ(first.composedSegments.size(), 2u);
        // The two ways to take the same sentence: the space bar accepts what is on offer, while a
        // selection names the sentence explicitly.
        const auto result = byDefault ? *session.commitTopCandidate() : session.selectCandidate(first);
        std::vector<std::string> expected = {"nihk=你好", "vsgo=中国"};
        // An explicit choice also teaches the sentence as a phrase, ahead of its words. Accepting
        // the default teaches the two words alone. Neither way records a pair.
        if (!byDefault) expected.insert(expected.begin(), "nihkvsgo=你好中国");
        EXPECT_EQ(readings(result.learnedWords), expected) << byDefault;
    }
}

TEST(InputSessionCommit, AuxiliaryKeysTravelWithTheHeldCharacterThatUsedThem) {
    const std::vector<Word> list = {{"ni", "你", 200}, {"ni", "尼", 100}, {"hk", "好", 200}, {"vs", "中", 200}};
    Scratch dir;
    LearningSession learning(dir.path, bundle(list, {{"ni", 'x', 'a', "尼", 200}}));
    auto& session = *learning.session;
    // "ni", "hk" and "vs" are three syllables; x and a follow them all but describe the first
    // character, 尼.
    type(session, "nihkvsxa");
    ASSERT_EQ(session.syllables().size(), 3u);
    const auto held = pick(session, "尼");
    EXPECT_FALSE(held.committedText);
    ASSERT_EQ(session.selectedSegments().size(), 1u);
    const auto& segment = session.selectedSegments().front();
    // The segment keeps the two keys of "ni" and takes x and a along from the end of the input, so
    // that "hkvs" is left with no auxiliary key to influence the remaining characters.
    EXPECT_EQ(segment.taps.size(), 2u);
    ASSERT_EQ(segment.trailingAuxiliary.size(), 2u);
    EXPECT_EQ(segment.trailingAuxiliary[0].exactKey, 'x');
    EXPECT_EQ(segment.trailingAuxiliary[1].exactKey, 'a');
    EXPECT_EQ(session.currentSnapshot().rawInputText, "hkvs");
    EXPECT_FALSE(session.secondAuxiliaryTap());

    const auto result = *session.commitTopCandidate();
    ASSERT_TRUE(result.committedText);
    const std::string text = *result.committedText;
    // Which characters follow depends on the ranking, so only the beginning is fixed and the
    // checks below use the text as committed.
    ASSERT_TRUE(text.starts_with("尼"));
    // The assembled phrase under its readings: the words' codes, and all keys with the auxiliary
    // keys last.
    const auto learned = readings(result.learnedWords);
    EXPECT_EQ(learned.front(), "ni=尼");
    EXPECT_NE(std::find(learned.begin(), learned.end(), "nihkvs=" + text), learned.end());
    EXPECT_EQ(learned.back(), "@raw:nihkvsxa=" + text);

    // Undo gives the keys back in typing order, the auxiliary keys last.
    type(session, "nihkvsxa");
    pick(session, "尼");
    // Four presses delete "hkvs" and the fifth dissolves the held 尼 into its keys.
    for (int i = 0; i < 5; ++i) session.handleBackspace();
    EXPECT_EQ(session.currentSnapshot().rawInputText, "nixa");
}

TEST(InputSessionCommit, DateAndTimeCommitTheMomentOfTheSelection) {
    // The code of this syllable is looked up in the schema, so the test does not depend on its
    // spelling; the check after the loop stops the test if the schema has no such syllable.
    std::string jian;
    for (const auto& info : PinloomSchema::allSyllables())
        if (info.fullPinyin == "jian") jian = info.code;
    ASSERT_FALSE(jian.empty());
    Scratch dir;
    std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(*utc, status);
    ASSERT_TRUE(U_SUCCESS(status));
    double now = 1'700'000'000;
    auto store = std::make_shared<DateTimeFormatUsageStore>((dir.path / "datetime_format_usage.json").string());
    // The clock reads the local variable by reference, so raising that variable moves the
    // session's time.
    InputSession session(
        bundle({{"ui" + jian, "时间", 230}}), KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
        nullptr, nullptr, UserDictOverlay(512), false, store, [&] { return now; }, &calendar, utc.get());
    type(session, "ui" + jian);
    const auto bar = session.showChoices(CandidateChoiceGroup::time);
    const auto shown = std::find_if(bar.allCandidates.begin(), bar.allCandidates.end(), [](const CandidateItem& item) {
        const auto* format = item.track.as<CandidateTrack::DateTimeFormat>();
        return format && format->formatID == "time.hm";
    });
    ASSERT_NE(shown, bar.allCandidates.end());
    // A minute passes between showing the time and choosing it. The clock starts at 22:13:20 UTC,
    // so the item on the bar reads 22:13, while the committed text must be formatted anew and read
    // 22:14.
    now += 60;
    const auto result = session.selectCandidate(*shown);
    EXPECT_EQ(result.committedText, format(DateTimeFormatID::timeHM, now, calendar, *utc));
    EXPECT_NE(result.committedText, std::optional<std::string>(shown->text));
    EXPECT_EQ(result.snapshot, CandidateBarSnapshot::empty());
    // The choice is also saved in the usage file, from which later bars take their order of
    // formats.
    EXPECT_FALSE(store->load().records.empty());
}

// A queue that cannot be written must not lose the commit nor the learning: the event waits in
// memory and goes to the queue with the next successful write.
TEST(InputSessionCommit, FailedQueueWritesAreKeptAndWrittenLater) {
    Scratch dir;
    LearningSession learning(dir.path);
    auto& session = *learning.session;
    // From here every atomic write fails as if the disk were full, until the call with 0. The
    // switch holds for the whole process, so it has to be turned off again before other writes are
    // expected to work.
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    type(session, "nihk");
    const auto failed = pick(session, "拟好");
    platform::setAtomicWriteFailureForTesting(0);
    EXPECT_EQ(failed.committedText, std::optional<std::string>("拟好"));
    // The result lists what has reached the queue, so it is empty here although the text was
    // committed and the session remembers the use.
    EXPECT_TRUE(failed.learnedWords.empty());
    EXPECT_EQ(readings(session.learning().unwrittenLearning()), std::vector<std::string>{"nihk=拟好"});
    EXPECT_TRUE(SessionBarServices(session).usage("nihk").contains("拟好"));

    type(session, "vsgo");
    const auto next = pick(session, "中国");
    // The next successful write takes the waiting event along, and the older one goes first, so
    // the queue keeps the order in which the words were used.
    EXPECT_EQ(readings(next.learnedWords), (std::vector<std::string>{"nihk=拟好", "vsgo=中国"}));
    EXPECT_TRUE(session.learning().unwrittenLearning().empty());
    EXPECT_EQ(learning.wordsQueue->readAll().size(), 2u);

    // Kept events survive a reload, which rebuilds the overlay from the queues.
    platform::setAtomicWriteFailureForTesting(ENOSPC);
    type(session, "nihk");
    pick(session, "拟好");
    platform::setAtomicWriteFailureForTesting(0);
    session.reloadUserDictionary(learning.locations.userDictURL());
    // One use of 拟好 is in the queue by now and the second is still waiting in memory. The reload
    // must count both, 1 + 1 = 2; rebuilding from the queue alone would give 1.
    EXPECT_EQ(SessionBarServices(session).usage("nihk").at("拟好").count, 2u);
}

// A touch tap between "j" and "k", nearer "k": typed "nihj", it reads as the word of "nihk".
void typeCorrected(InputSession& session) {
    type(session, "nih");
    const auto layout = KeyboardLayoutModel::standardQWERTY();
    const auto j = *layout.center('j');
    const auto k = *layout.center('k');
    // The point lies half way from j to k plus one hundredth of the distance, at 51 percent. That
    // is just enough to be nearer k, while the event itself still names j as the key.
    session.handleTap(KeyTapEvent('j', KeyPoint{(j.x + k.x) / 2 + 0.01 * (k.x - j.x), j.y}, 0, false, false, 'j'));
}

// The committed text has two characters but five UTF-16 units: the client deletes characters.
const std::vector<Word>& correctedWords() {
    // "hj" has a word too, 黑 with a mere 10, so the keys as typed have a reading of their own that
    // the correction to "nihk" must beat.
    static const std::vector<Word> list = {
        {"nihk", "👍🏽好", 230}, {"ni", "你", 200}, {"hk", "好", 200}, {"hj", "黑", 10}};
    return list;
}

TEST(InputSessionUndo, BackspaceTakesASpatialCorrectionBack) {
    auto session = makeSession(bundle(correctedWords()));
    typeCorrected(*session);
    const auto& top = session->currentSnapshot().firstScreenSlots.front();
    ASSERT_TRUE(top.isSpatialCorrection);
    ASSERT_EQ(top.text, "👍🏽好");
    // The other alternatives in their order, then the committed one.
    std::vector<std::string> alternatives = texts(session->currentSnapshot().aTrackCandidates);
    // With only two entries a rotation and a swap look the same, so at least three are needed to
    // prove the order.
    ASSERT_GE(alternatives.size(), 3u);
    ASSERT_EQ(alternatives.front(), "👍🏽好");
    // Moves the committed text from the front to the end and keeps the others in order: A, B, C
    // becomes B, C, A. This is the list the undo has to offer.
    std::rotate(alternatives.begin(), alternatives.begin() + 1, alternatives.end());
    ASSERT_EQ(session->commitTopCandidate()->committedText, std::optional<std::string>("👍🏽好"));
    ASSERT_TRUE(session->lastCommitRecord());
    EXPECT_EQ(texts(session->lastCommitRecord()->restoredCandidates), alternatives);

    const auto action = session->handleBackspace();
    const auto* undo = action.as<BackspaceAction::UndoSpatialCorrection>();
    ASSERT_TRUE(undo);
    // The thumb and its skin tone are one character for the reader, so the count is 2.
    EXPECT_EQ(undo->deleteCharCount, 2);
    // The next best reading is promoted, since the user has just rejected the first.
    EXPECT_EQ(undo->promotedText, alternatives.front());
    EXPECT_EQ(texts(undo->snapshot.allCandidates), alternatives);
    EXPECT_EQ(undo->snapshot.composingText, undo->snapshot.allCandidates.front().pinyin);
    // The record is used up by the undo, so another backspace cannot undo the same commit twice.
    EXPECT_FALSE(session->lastCommitRecord());

    // The restored bar survives a reload; a second backspace empties it.
    session->reloadUserDictionary("/nonexistent/user_dict.bin");
    EXPECT_EQ(session->currentSnapshot(), undo->snapshot);
    const auto second = session->handleBackspace();
    ASSERT_TRUE(second.as<BackspaceAction::UpdatedComposing>());
    EXPECT_EQ(second.as<BackspaceAction::UpdatedComposing>()->snapshot, CandidateBarSnapshot::empty());
    // The restored bar is gone after the second press, so the third belongs to the host.
    EXPECT_TRUE(session->handleBackspace().as<BackspaceAction::DeleteBackwardInHost>());
}

TEST(InputSessionUndo, ChoosingARestoredAlternativeCommitsIt) {
    Scratch dir;
    LearningSession learning(dir.path, bundle(correctedWords()));
    auto& session = *learning.session;
    typeCorrected(session);
    session.commitTopCandidate();
    session.handleBackspace();
    const auto restored = session.currentSnapshot().allCandidates.front();
    // The chosen item comes from the restored list, and the selection has to accept it just as it
    // accepts an item of a newly computed bar.
    const auto result = session.selectCandidate(restored);
    EXPECT_EQ(result.committedText, std::optional<std::string>(restored.text));
    EXPECT_EQ(result.snapshot, CandidateBarSnapshot::empty());
    EXPECT_TRUE(session.restoredUndoCandidates().empty());
    // The event is filed under the pinyin that the restored item carries, not under the keys first
    // typed.
    EXPECT_EQ(readings(result.learnedWords).front(), restored.pinyin + "=" + restored.text);
}

TEST(InputSessionUndo, BackspaceClosesASharedGroupButDeletesInTheOnlyOne) {
    // "hello" has no Chinese reading among the small words, so English is its only group. "nihk"
    // has Chinese words and emoji, so there the emoji group is one of several.
    TextResources resources{"hel\thello\thelp\nhello\thello\tHello\n", "nihk\t👋\t🙂\n"};
    auto session = makeSession(bundle(words()));
    type(*session, "hello");
    ASSERT_EQ(session->showChoices(CandidateChoiceGroup::english).choiceGroup, CandidateChoiceGroup::english);
    ASSERT_EQ(session->currentSnapshot().availableChoiceGroups,
              std::vector<CandidateChoiceGroup>{CandidateChoiceGroup::english});
    // There is no other group to go back to, so the press deletes a key, and "hello" becomes
    // "hell".
    session->handleBackspace();
    EXPECT_EQ(session->currentSnapshot().rawInputText, "hell");

    session->reset();
    type(*session, "nihk");
    ASSERT_EQ(session->showChoices(CandidateChoiceGroup::emoji).choiceGroup, CandidateChoiceGroup::emoji);
    // Here the press has something to close: the emoji group goes away and all four keys stay.
    const auto action = session->handleBackspace();
    EXPECT_EQ(action.as<BackspaceAction::UpdatedComposing>()->snapshot.choiceGroup, std::nullopt);
    EXPECT_EQ(session->currentSnapshot().rawInputText, "nihk");
}

TEST(InputSessionCommit, OneEmojiIsLearnedTwoAreOnlyCommitted) {
    // 👍🏽 is two code points but one emoji, so it is learned, under the key "@emoji". 😀😃 is two
    // emoji and is committed without being learned.
    TextResources resources{"", "nihk\t👍🏽\nvsgo\t😀😃\n"};
    Scratch dir;
    LearningSession learning(dir.path);
    auto& session = *learning.session;
    type(session, "nihk");
    const auto one = pick(session, "👍🏽");
    EXPECT_EQ(one.committedText, std::optional<std::string>("👍🏽"));
    EXPECT_EQ(readings(one.learnedWords), std::vector<std::string>{"@emoji=👍🏽"});
    type(session, "vsgo");
    const auto two = pick(session, "😀😃");
    EXPECT_EQ(two.committedText, std::optional<std::string>("😀😃"));
    EXPECT_TRUE(two.learnedWords.empty());
}

// ---------------------------------------------------------------------------------------------------
// Literal input and edits

TEST(InputSessionLiterals, WhichCharactersJoinTheComposition) {
    struct Case {
        std::string keys;
        std::string character;
        // True while the candidates show numbers; a digit may then be meant as a selection.
        bool numbered;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"", "-", false, false},  // nothing composed
        {"nihk", "1", false, false},  // a digit after Chinese
        {"Nihk", "-", false, true},  // capitals read as Latin: the connector joins the raw text
        {"nihk", "@", false, true},  // "@" after any letters
        {"nihk", "12", false, false},  // two bytes
        {"nihk", "a", false, false},  // a letter is a key, not a literal
        {"nihk", "中", false, false},
    };
    for (const auto& c : cases) {
        auto session = makeSession(bundle(words()));
        type(*session, c.keys);
        // The question and the action have to agree: where the answer is no, appending returns no
        // bar. Asking first must not change the session, or the append that follows would see
        // another state.
        EXPECT_EQ(session->canAppendLiteral(c.character), c.taken) << c.keys << " " << c.character;
        const auto bar = session->appendLiteral(c.character, c.numbered);
        EXPECT_EQ(bar.has_value(), c.taken) << c.keys << " " << c.character;
    }
    auto session = makeSession(bundle(words()));
    type(*session, "Nihk");
    session->appendLiteral("-", false);
    EXPECT_EQ(session->currentSnapshot().rawInputText, "Nihk-");
    // Compare "nihk" followed by a hyphen, which holds the word 你好. With the capital the keys are
    // Latin text, so the hyphen joins them and nothing is held.
    EXPECT_TRUE(session->selectedSegments().empty());
    EXPECT_EQ(session->currentSnapshot().firstScreenSlots.front().text, "Nihk-");
}

TEST(InputSessionLiterals, DigitsFollowALearnedAddress) {
    TextResources resources{"hel\thello\thelp\nhello\thello\n", ""};
    UserDictOverlay overlay(512);
    // The learned address continues "nihk" with a 1. That makes 1 acceptable after Chinese keys,
    // where a digit is normally refused, and 2 is still refused because no known address goes on
    // that way.
    overlay.recordCommit(*EnglishLexicon::historyKey("nihk1@mail.com"), "nihk1@mail.com", 1, 10);
    auto chinese = makeSession(bundle(words()), overlay);
    type(*chinese, "nihk");
    EXPECT_TRUE(chinese->canAppendLiteral("1"));  // an extension holds "@"
    EXPECT_FALSE(chinese->canAppendLiteral("2"));

    auto latin = makeSession(bundle(words()));
    type(*latin, "hello");
    EXPECT_FALSE(latin->literalByte("1", true));  // digits select while numbered candidates show
    EXPECT_EQ(latin->literalByte("1", false), std::optional<uint8_t>('1'));
    ASSERT_TRUE(latin->appendLiteral("1", false));
    EXPECT_EQ(latin->currentSnapshot().rawInputText, "hello1");
    // The text exactly as typed comes first, as an item of its own.
    EXPECT_EQ(latin->currentSnapshot().firstScreenSlots.front().id, "literal:hello1");
    EXPECT_EQ(latin->literalByte("2", true), std::optional<uint8_t>('2'));  // the tail takes anything
}

TEST(InputSessionLiterals, EditingUnits) {
    {
        auto session = makeSession(bundle(words()));
        type(*session, "nihk");
        // The range covers all four units and the replacement is empty, which amounts to a reset:
        // the empty bar, and no keys left behind.
        EXPECT_EQ(session->editComposingUnits(0, 4, ""), CandidateBarSnapshot::empty());
        EXPECT_TRUE(session->inputTaps().empty());
    }
    {
        // Held 你好, held 中国, keys "rf": replacing the first held segment dissolves the later one.
        auto session = makeSession(bundle(words()));
        type(*session, "nihkvsgorf");
        pick(*session, "你好");
        pick(*session, "中国");
        ASSERT_EQ(session->selectedSegments().size(), 2u);
        // Unit 0 is 你好, unit 1 is 中国 and units 2 and 3 are the keys "r" and "f". The new "vs"
        // replaces 你好, 中国 goes back to "vsgo", and the result reads "vs", "vsgo", "rf".
        const auto bar = session->editComposingUnits(0, 1, "vs");
        EXPECT_TRUE(session->selectedSegments().empty());
        EXPECT_EQ(bar.rawInputText, "vsvsgorf");
    }
    {
        auto session = makeSession(bundle(words()));
        type(*session, "nihk");
        // Units 2 to 4 are "h" and "k". The "v" is still a key, but the 1 begins the literal tail,
        // and from there on even a letter like "s" stays literal.
        session->editComposingUnits(2, 4, "v1s");
        EXPECT_EQ(session->inputTaps().size(), 3u);  // n, i, v
        EXPECT_EQ(session->literalTail(), (std::vector<uint8_t>{'1', 's'}));
        EXPECT_EQ(session->currentSnapshot().rawInputText, "niv1s");
    }
}

// ---------------------------------------------------------------------------------------------------
// The longest composition

// "nihk" repeated to `length` keys.
std::string keysOfLength(size_t length) {
    // Repeats the four keys until there are enough and cuts the surplus: length 6 gives "nihkni".
    std::string keys;
    while (keys.size() < length) keys += "nihk";
    keys.resize(length);
    return keys;
}

// Appends a literal character after asking whether it may go in; both answers agree.
void appendAsAsked(InputSession& session, std::string_view character) {
    const bool may = session.canAppendLiteral(character);
    EXPECT_EQ(bool(session.appendLiteral(character, false)), may) << character;
}

// Types the first of `keys` and sets the rest with one edit, which refreshes once.
void compose(InputSession& session, const std::string& keys) {
    type(session, keys.substr(0, 1));
    // The empty range at unit 1 makes this an insertion behind the first key. Typing the rest key
    // by key would rebuild the bar every time.
    session.editComposingUnits(1, 1, keys.substr(1));
}

// What the user sees of the composition, and the keys behind it.
std::string composition(const InputSession& session) {
    // Joins the held segments, the raw text, the number of taps and the literal tail: "Nihk@"
    // gives "Nihk@|4|@". With the tap count included, a key taken in without a visible change is
    // noticed as well.
    std::string text;
    for (const auto& segment : session.currentSnapshot().selectedSegments) text += segment + "|";
    text += session.currentSnapshot().rawInputText + "|" + std::to_string(session.inputTaps().size()) + "|" +
            std::string(session.literalTail().begin(), session.literalTail().end());
    return text;
}

TEST(InputSessionLimits, EveryEntryTakesKeysUpToTheLongestCompositionAndRefusesMore) {
    constexpr size_t full = InputSession::maximumCompositionKeys;
    struct Case {
        // Names the way in for the failure messages; the loop below runs every way twice.
        const char* name;
        bool literalTail;  // the composition ends in a literal "@"
        std::function<void(InputSession&)> add;
    };
    const std::vector<Case> cases = {
        {"tap", false, [](InputSession& s) { s.handleTap(s.hardwareTap('n')); }},
        {"tap after a literal", true, [](InputSession& s) { s.handleTap(s.hardwareTap('n')); }},
        {"literal", false, [](InputSession& s) { appendAsAsked(s, "@"); }},
        {"literal after a literal", true, [](InputSession& s) { appendAsAsked(s, "7"); }},
        {"connector", false, [](InputSession& s) { appendAsAsked(s, "-"); }},
        {"edit at the end", false,
         [](InputSession& s) {
             // Nothing is held in these cases, so taps and literal characters together give the
             // unit at the very end. The edit offers two keys: with one place free the "v" goes in
             // and the "s" is dropped.
             const auto units = int64_t(s.inputTaps().size() + s.literalTail().size());
             s.editComposingUnits(units, units, "vs");
         }},
    };
    for (const auto& c : cases) {
        // The first length leaves one free place, which every way in must fill. The second leaves
        // none, and then the composition and the bar must stay as they were.
        for (const size_t length : {full - 1, full}) {
            auto session = makeSession(bundle(words()));
            if (c.literalTail) {
                // One key fewer, because the "@" takes a place of its own and brings the total
                // back to the wanted length.
                compose(*session, keysOfLength(length - 1));
                ASSERT_TRUE(session->appendLiteral("@", false)) << c.name;
            } else {
                compose(*session, keysOfLength(length));
            }
            ASSERT_EQ(session->compositionKeyCount(), length) << c.name;
            const auto bar = session->currentSnapshot();
            const auto before = composition(*session);
            c.add(*session);
            if (length < full) {
                EXPECT_NE(composition(*session), before) << c.name << " below the longest composition";
                // The count reaches the limit for the hyphen and the other literals too, so they
                // use up places just as keys do.
                EXPECT_EQ(session->compositionKeyCount(), full) << c.name;
            } else {
                EXPECT_EQ(composition(*session), before) << c.name << " past the longest composition";
                EXPECT_EQ(session->currentSnapshot(), bar) << c.name;
            }
        }
    }
}

TEST(InputSessionLimits, EditsKeepTheFirstKeysThatFitAndTheRestOfTheComposition) {
    constexpr size_t full = InputSession::maximumCompositionKeys;
    // Far more than fits, so the edit has to cut the text instead of refusing it whole.
    const std::string pasted = keysOfLength(16'000);
    {
        // Replacing "hk" in "nihkvsgo" keeps "ni" before and "vsgo" after the kept part of the paste.
        auto session = makeSession(bundle(words()));
        type(*session, "nihkvsgo");
        const auto bar = session->editComposingUnits(2, 4, pasted);
        // Two keys before and four keys after the replaced part are kept, so six places are taken
        // and the beginning of the paste gets the rest.
        EXPECT_EQ(bar.rawInputText, "ni" + pasted.substr(0, full - 6) + "vsgo");
        EXPECT_EQ(session->compositionKeyCount(), full);
        // Nothing more fits: an insertion changes nothing, a replacement of two keys takes two.
        EXPECT_EQ(session->editComposingUnits(0, 0, "rf"), bar);
        EXPECT_EQ(session->editComposingUnits(0, 2, "rfrf").rawInputText, "rf" + bar.rawInputText.substr(2));
    }
    {
        // Held keys count: after 你好 is held, 124 keys are left for the paste in front of "vsgo".
        auto session = makeSession(bundle(words()));
        type(*session, "nihkvsgo");
        pick(*session, "你好");
        ASSERT_EQ(session->selectedSegments().size(), 1u);
        // Unit 0 is the held 你好, so unit 1 is the place in front of "vsgo". The four keys behind
        // the held word and the four of "vsgo" account for the 8 taken off the limit.
        const auto bar = session->editComposingUnits(1, 1, pasted);
        EXPECT_EQ(bar.selectedSegments, std::vector<std::string>{"你好"});
        EXPECT_EQ(bar.rawInputText, pasted.substr(0, full - 8) + "vsgo");
        EXPECT_EQ(session->compositionKeyCount(), full);
    }
}

// ---------------------------------------------------------------------------------------------------
// Deleting personal words and corrections

TEST(InputSessionPersonal, OnlyPersonalWordsOutsideTheSystemDictionaryCanBeDeleted) {
    Scratch dir;
    // The third list is the personal dictionary. It holds 你好 as well, so one word is both personal
    // and part of the system, and 泥好 is personal alone.
    LearningSession learning(dir.path, bundle(words(), {}, {{"nihk", "泥好", 100}, {"nihk", "你好", 100}}));
    auto& session = *learning.session;
    type(session, "nihk");
    const auto* personal = find(session.currentSnapshot(), "泥好");
    const auto* system = find(session.currentSnapshot(), "你好");
    ASSERT_TRUE(personal && system);
    EXPECT_TRUE(session.canDeleteUserCandidate(*personal));
    EXPECT_FALSE(session.canDeleteUserCandidate(*system));  // also a system word
    CandidateItem group = *personal;
    // An item that opens a group stands for the group and not for a word, so there is nothing to
    // delete even though the word itself is personal.
    group.expandableChoiceGroup = CandidateChoiceGroup::english;
    EXPECT_FALSE(session.canDeleteUserCandidate(group));

    CandidateItem target = *personal;
    // Only the spelling of the code differs, and that is enough for the item not to be the one on
    // the bar.
    target.pinyin = "NI HK";
    EXPECT_FALSE(session.deleteUserCandidate(target));  // not the item on the bar
    // The deletion replaces the bar, so the item is copied for the question asked afterwards.
    const CandidateItem deleted = *personal;
    const auto bar = session.deleteUserCandidate(*personal);
    ASSERT_TRUE(bar);
    EXPECT_FALSE(find(*bar, "泥好"));
    EXPECT_FALSE(session.canDeleteUserCandidate(deleted));  // asked before, answered anew
    const auto events = learning.wordsQueue->readAll();
    // A deletion is recorded in the queue as an event with its code and text, the way a commit is.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, UserDictDeltaEvent::Kind::delete_);
    EXPECT_EQ(events[0].pinyin, "nihk");
    EXPECT_EQ(events[0].text, "泥好");
}

TEST(InputSessionPersonal, WhatCanBeDeletedFollowsAReloadedPersonalDictionary) {
    Scratch dir;
    LearningSession learning(dir.path, bundle(words(), {}, {{"nihk", "泥好", 100}}));
    auto& session = *learning.session;
    type(session, "nihk");
    const auto* shown = find(session.currentSnapshot(), "泥好");
    ASSERT_TRUE(shown);
    const CandidateItem kept = *shown;
    CandidateItem added = kept;
    added.text = "腻好";
    // Both answers are asked for before the reload on purpose, so that an answer remembered from
    // here would show up as a wrong one after it.
    EXPECT_TRUE(session.canDeleteUserCandidate(kept));
    EXPECT_FALSE(session.canDeleteUserCandidate(added));

    // The synced files now hold 腻好 and no longer 泥好; every answer follows them, not the earlier ones.
    const auto reloaded = dir.path / "reloaded-user_dict.bin";
    const auto bytes = trieBytes({{"nihk", "腻好", 100}});
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reload opens it.
    std::ofstream(reloaded, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
    session.reloadUserDictionary(reloaded.string());
    EXPECT_FALSE(session.canDeleteUserCandidate(kept));
    EXPECT_TRUE(session.canDeleteUserCandidate(added));
}

TEST(InputSessionPersonal, CorrectionsNeedAQueueUnlessEmpty) {
    auto session = makeSession(bundle(words()));
    // An empty correction has nothing to write and succeeds without a queue. With an event in it
    // the missing queue raises an error, so the caller learns that the correction was not stored.
    EXPECT_NO_THROW(session->applyCorrection({}));
    const UserDictDeltaEvent event(UserDictDeltaEvent::Kind::commit, "nihk", "拟好", 1, 5);
    EXPECT_THROW(session->applyCorrection({event}), platform::PlatformError);

    Scratch dir;
    LearningSession learning(dir.path);
    // Both events go in with one call: the queue reports one pending entry, while the session
    // counts each of them, 1 + 1 = 2.
    learning.session->applyCorrection({event, event});
    EXPECT_EQ(learning.wordsQueue->pending().size(), 1u);
    EXPECT_EQ(SessionBarServices(*learning.session).usage("nihk").at("拟好").count, 2u);
}

TEST(InputSessionPersonal, DeletingARestoredAlternativeRebuildsTheRestoredBar) {
    Scratch dir;
    // 泥 is a personal word for "ni" alone, so it is among the alternatives that the undo brings
    // back and is one that may be deleted.
    LearningSession learning(dir.path, bundle(correctedWords(), {}, {{"ni", "泥", 100}}));
    auto& session = *learning.session;
    typeCorrected(session);
    session.commitTopCandidate();
    session.handleBackspace();
    const auto restored = session.currentSnapshot().allCandidates;
    const auto personal =
        std::find_if(restored.begin(), restored.end(), [](const CandidateItem& item) { return item.text == "泥"; });
    ASSERT_NE(personal, restored.end());
    // The restored bar does not come from a new search, so the deletion must take the word out of
    // the restored list as well; the sizes and the last comparison check that list and bar stay
    // the same.
    const auto bar = session.deleteUserCandidate(*personal);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->allCandidates.size(), restored.size() - 1);
    EXPECT_FALSE(find(*bar, "泥"));
    EXPECT_EQ(session.restoredUndoCandidates(), bar->allCandidates);
}

TEST(InputSessionPersonal, ReloadKeepsAnUnreadableTrieAndDropsMissingPairs) {
    Scratch dir;
    const SharedStorageLocations locations(dir.path.string());
    // Valid but empty files for the words and for the pairs: they can be read, which sets them
    // apart from the broken file below.
    UserDictCompiler::compileAndAtomicReplace({}, locations.userDictURL());
    UserBigramBuilder::compileAndAtomicReplace({}, locations.userBigramURL(), 10);
    std::filesystem::create_directory(dir.path / "other");
    const auto broken = dir.path / "other" / "user_dict.bin";
    std::ofstream(broken) << "not a trie";

    auto session = makeSession(bundle(words(), {}, {{"nihk", "泥好", 100}}));
    session->reloadUserDictionary(broken.string());
    type(*session, "nihk");
    // The two files are treated differently. An unreadable dictionary leaves the words already
    // loaded in place, while an absent pair file means that there are no pairs.
    EXPECT_TRUE(find(session->currentSnapshot(), "泥好"));  // the previous personal trie stays
    EXPECT_EQ(session->bundle().userBigram(), nullptr);  // no pair file beside it

    session->reloadUserDictionary(locations.userDictURL());
    EXPECT_FALSE(find(session->currentSnapshot(), "泥好"));  // the bar is rebuilt from the new files
    EXPECT_NE(session->bundle().userBigram(), nullptr);
    // Removes the pair file alone. The next reload reads the same dictionary as before but must
    // let go of the pairs it had loaded.
    std::filesystem::remove(locations.userBigramURL());
    session->reloadUserDictionary(locations.userDictURL());
    EXPECT_EQ(session->bundle().userBigram(), nullptr);
}

TEST(InputSessionOptions, AbbreviationsRefreshTheBarUnlessAGroupIsShownBesideOthers) {
    TextResources resources{"", "vsgo\t😀\n"};
    const std::vector<Word> list = {{"vsgorf", "中国人", 230}, {"vsgo", "中国", 230}, {"rf", "人", 200}};
    auto session = makeSession(bundle(list));
    // The first key of each syllable: "vs", "go" and "rf" give "vgr", which stands for 中国人 once
    // abbreviations are on.
    type(*session, "vgr");
    const auto before = session->currentSnapshot();
    session->setAbbreviationsEnabled(true);
    EXPECT_TRUE(session->abbreviationsEnabled());
    EXPECT_TRUE(find(session->currentSnapshot(), "中国人")) << "abbreviations offered at once";
    session->setAbbreviationsEnabled(false);
    // Switching the option off again must lead back to exactly the earlier bar, with no
    // abbreviated word left over.
    EXPECT_EQ(session->currentSnapshot(), before);

    session->reset();
    type(*session, "vsgo");
    const auto shown = session->showChoices(CandidateChoiceGroup::emoji);
    ASSERT_EQ(shown.choiceGroup, CandidateChoiceGroup::emoji);
    ASSERT_GT(shown.availableChoiceGroups.size(), 1u);
    // The user is looking at the emoji group, chosen over others. A refresh would replace it with
    // the mixed bar, so the new setting must leave this bar alone.
    session->setAbbreviationsEnabled(true);
    EXPECT_EQ(session->currentSnapshot(), shown);
}

// ---------------------------------------------------------------------------------------------------
// Learning reaches a new process through the shared folder, and survives compiling the queue.

struct ConsoleRun {
    // Holds normal output and error output together, so a failure message can show whatever the
    // console printed.
    std::string output;
    int status = 0;
};

// Runs the console as a process of its own and waits for it to end. The input comes from a file,
// so one pipe is enough to collect the output. The scratch folder is removed on return, by which
// time the process has finished with it.
ConsoleRun runConsole(const std::string& arguments, const std::string& input) {
    Scratch scratch;
    const auto inputFile = scratch.path / "input";
    std::ofstream(inputFile) << input;
    // The line goes through the shell without quotes, so paths and arguments must not contain
    // spaces.
    const std::string command =
        std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-console " + arguments + " < " + inputFile.string() + " 2>&1";
    ConsoleRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    // Waits for the process to exit and returns its status, 0 for a normal end without an error.
    run.status = ::pclose(pipe);
    return run;
}

// The text of slot n of the last bar printed, without its badge.
std::string slot(const std::string& output, int n) {
    // The search runs from the end because a bar may be printed after every key and the last one
    // counts. The text ends before the two spaces and the bracket, and a badge after " [" is cut
    // off. A slot that was not printed gives an empty string.
    const std::string marker = " " + std::to_string(n) + ". ";
    const auto at = output.rfind(marker);
    if (at == std::string::npos) return "";
    std::string text = output.substr(at + marker.size(), output.find("  (", at) - at - marker.size());
    return text.substr(0, text.find(" ["));
}

std::string firstSlot(const std::string& output) { return slot(output, 1); }

// Takes the word in slot 2, commits it three times, each time in a new process, and expects it in
// slot 1 afterwards. It then compiles the queue into the personal dictionary and expects the same
// order from a session of this process and from another new process.
void checkLearnedAcrossProcesses(const std::string& dictionaries, const std::string& keys) {
    Scratch shared;
    // The shared folder is the one thing the runs have in common, so whatever a later run knows
    // must have come through it.
    const std::string arguments = dictionaries + " --quiet --shared " + shared.path.string();
    const auto before = runConsole(arguments, keys + "\n");
    ASSERT_EQ(before.status, 0) << before.output;
    const std::string secondText = slot(before.output, 2);
    ASSERT_FALSE(secondText.empty()) << before.output;
    ASSERT_NE(firstSlot(before.output), secondText);

    // The same word three times, wherever the bar shows it by then.
    for (int i = 0; i < 3; ++i) {
        // One run finds out where the word stands, and a second run commits it there. The position
        // is looked up again each round because every commit may move the word forward.
        const auto bar = runConsole(arguments, keys + "\n").output;
        int position = 1;
        while (position <= 5 && slot(bar, position) != secondText) ++position;
        ASSERT_LE(position, 5) << bar;
        // The digit after the keys selects the slot with that number.
        const auto commit = runConsole(arguments, keys + std::to_string(position) + "\n");
        ASSERT_NE(commit.output.find("commit: " + secondText), std::string::npos) << commit.output;
    }
    EXPECT_EQ(firstSlot(runConsole(arguments, keys + "\n").output), secondText);

    const SharedStorageLocations locations(shared.path.string());
    const DeltaLog queue(locations.deltaLogURL());
    const auto events = queue.readAll();
    // Exactly three, so the runs that merely looked at the bar have queued nothing.
    ASSERT_EQ(events.size(), 3u);
    for (const auto& event : events) {
        EXPECT_EQ(event.text, secondText);
        EXPECT_EQ(event.pinyin, keys);
    }

    // A session of this process sees the compiled dictionary after a reload, and so does a new one.
    InputSession session(DictionaryBundle::open(dictionaries, locations.userDictURL(), std::nullopt, false),
                         KeyboardLayoutModel::standardQWERTY(), ScoringConfig::defaultConfig(),
                         std::make_shared<DeltaLog>(locations.deltaLogURL()),
                         std::make_shared<DeltaLog>(locations.bigramDeltaLogURL()), UserDictOverlay(512), false,
                         nullptr);
    // Draining takes the events out of the queue, and the three uses are folded into one ledger
    // that started empty. The order matters: drain, compile, then reload. A reload with the events
    // still queued would find them beside the compiled word.
    auto ledger = UserDictCompiler::applyDeltas(queue.drain(), {});
    std::vector<SyncableUserWord> compiled;
    for (const auto& [key, word] : ledger) compiled.push_back(word);
    UserDictCompiler::compileAndAtomicReplace(compiled, locations.userDictURL());
    session.reloadUserDictionary(locations.userDictURL());
    // The session has nothing left from the queue, so the first place checked next must come from
    // the compiled dictionary.
    EXPECT_TRUE(session.overlay().wordsByPinyin.empty());
    type(session, keys);
    EXPECT_EQ(session.currentSnapshot().firstScreenSlots.front().text, secondText);
    EXPECT_EQ(firstSlot(runConsole(arguments, keys + "\n").output), secondText);
}

TEST(InputSessionLearning, SecondCandidateCommittedThriceRanksFirstInANewProcess) {
    Scratch dictionaries;
    // Written to files because the console runs in another process and cannot see dictionaries
    // held in memory here.
    writeBundle(dictionaries.path, words());
    checkLearnedAcrossProcesses(dictionaries.path.string(), "nihk");
}

TEST(InputSessionLearning, RealisticDictionariesLearnTheSameWay) {
    const std::string resources = std::string(PINLOOM_BINARY_DIR) + "/resources";
    // The realistic dictionaries are a separate product of the build, so their absence skips the
    // test and does not fail it.
    if (!std::filesystem::exists(resources + "/" + DictionaryBundle::mainDATFilename)) {
        GTEST_SKIP() << "no realistic dictionaries in " << resources;
    }
    checkLearnedAcrossProcesses(resources, "uiju");
}

}  // namespace
}  // namespace pinloom
