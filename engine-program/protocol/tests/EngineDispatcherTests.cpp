/*
 * Checks how engine requests are applied to a session, using a RecordingSession that notes its
 * calls and gives prepared answers. A table of rows pairs an action with the calls it should cause
 * and the reply fields it should fill, and one test runs each row through applyEngineAction and
 * then, on a fresh session, through answerEngineAction, whose encoded bytes must match. The other
 * tests cover frames without weights, errors thrown by the session, and the way a candidate sent
 * by a client is matched to the session's own. The prepared answers must be set before the action
 * is applied.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "engine-program/protocol/EngineDispatcher.h"

using namespace pinloom;
using Action = EngineRequest::Action;
using ContextUpdate = EngineRequest::ContextUpdate;

namespace {

// The defaults make a candidate on the A track with score 0 and the reading "nihk". Tests vary the
// score to make a stale copy, and the reading or the track to make one that must not match.
CandidateItem item(std::string id, std::string text, double score = 0, std::string pinyin = "nihk") {
    return CandidateItem(std::move(id), std::move(text), CandidateTrack::aTrack(), score, 2, false, std::nullopt,
                         std::nullopt, false, std::move(pinyin));
}

// A session that records every call and answers as the test sets it up. Every operation that changes
// the composition writes its name into the composing text, so a frame shows whether it was built after
// the call.
struct RecordingSession final : EngineSession {
    // Operations in the order they were called, with their arguments. The const queries below add
    // nothing, so a row lists only what an action does and not what building its frame asks.
    std::vector<std::string> calls;
    CandidateBarSnapshot snapshot;
    std::map<std::string, double> weights;
    std::set<std::string> deletable;
    bool literal = false;
    std::set<std::string> cached;  // ids the look-ahead caches hold

    // Prepared answers. One left unset stands for an operation that declines, and the methods that
    // return these change the composing text only when an answer is set.
    std::optional<CandidateBarSnapshot> literalResult;
    BackspaceAction backspaceResult = BackspaceAction::deleteBackwardInHost();
    std::optional<SentenceLookup> sentence;
    std::optional<LengthLookup> length;
    CommitResult selectResult;
    std::optional<CommitResult> expandResult, commitResult;
    std::optional<CandidateBarSnapshot> deleteResult;
    std::optional<std::string> rawResult;
    // Makes the two operations that change user words throw, as a failed write to the dictionary
    // might.
    bool failUserWordChanges = false;

    // The common starting point. The look-up rows depend on the raw input "nihk" and the selected
    // segment "我", and the candidate rows on c1 being on the first screen while c2 is only in the
    // full list. Only c2 can be deleted. Both track lists are filled so that a test can see a
    // frame leave them out.
    RecordingSession() {
        snapshot.composingText = "ni";
        snapshot.rawInputText = "nihk";
        snapshot.selectedSegments = {"我"};
        snapshot.firstScreenSlots = {item("c1", "你好")};
        snapshot.allCandidates = {item("c1", "你好"), item("c2", "拟好", -1)};
        snapshot.aTrackCandidates = {item("c1", "你好")};
        snapshot.bTrackCandidates = {item("c2", "拟好", -1)};
        weights = {{"你好", 0.5}};
        deletable = {"c2"};
    }

    void note(std::string call) { calls.push_back(std::move(call)); }
    // Returns a copy taken after the change, so a caller that uses the result and one that reads
    // currentSnapshot see the same text.
    CandidateBarSnapshot changed(const std::string& by) {
        snapshot.composingText = by;
        return snapshot;
    }
    // Writes a missing text as "-", so the log tells it apart from an empty one.
    static std::string text(std::optional<std::string_view> t) { return t ? std::string(*t) : "-"; }

    const KeyboardLayoutModel& layout() const { return KeyboardLayoutModel::standardQWERTY(); }
    const CandidateBarSnapshot& currentSnapshot() const { return snapshot; }
    bool isComposingLiteral() const { return literal; }
    std::map<std::string, double> sentenceRankingWeights() const { return weights; }
    bool canDeleteUserCandidate(const CandidateItem& i) const { return deletable.count(i.id) > 0; }
    // Answers from the ids in cached alone. A row that leaves the set empty therefore has no
    // look-ahead candidates.
    bool containsCandidate(const CandidateItem& i) const { return cached.count(i.id) > 0; }

    void reloadUserDictionary(const std::string& url) { note("reload " + url), changed("reload"); }
    void setAbbreviationsEnabled(bool on) { note("abbreviations " + std::to_string(on)), changed("abbreviations"); }
    void setPrecedingContext(std::optional<std::string_view> t) { note("context " + text(t)); }
    const CandidateBarSnapshot& handleTap(const KeyTapEvent& t) {
        std::ostringstream out;
        // Characters are logged as numbers, so 'q' typed as 'Q' gives "113 81". The two flags at
        // the end have no space between them: "10" is a hardware key that was not swiped.
        out << "tap " << int(t.exactKey) << " " << int(t.typedKey) << " " << t.point.x << "," << t.point.y << " "
            << t.timestamp << " " << t.isHardwareKey << t.isFromSwipe;
        note(out.str());
        changed("tapped");
        return snapshot;
    }
    std::optional<CandidateBarSnapshot> appendLiteral(std::string_view t, bool numbered) {
        note("literal " + std::string(t) + " " + std::to_string(numbered));
        // The answer was copied from the snapshot before this change and still holds the old
        // composing text. A frame built from the returned value instead of the session would
        // therefore fail the comparison.
        if (literalResult) changed("literal");
        return literalResult;
    }
    CandidateBarSnapshot editComposingUnits(int start, int end, std::string_view r) {
        note("edit " + std::to_string(start) + " " + std::to_string(end) + " " + std::string(r));
        return changed("edited");
    }
    CandidateBarSnapshot previewCompositionDeletion(int start, int end) {
        note("preview " + std::to_string(start) + " " + std::to_string(end));
        // A separate snapshot, as a preview must leave the composition alone. Its reply carries
        // the preview and no frame.
        CandidateBarSnapshot preview;
        preview.composingText = "preview";
        return preview;
    }
    BackspaceAction handleBackspace() {
        note("backspace");
        // The text changes even when the answer is to delete in the host. The reply for that
        // answer has no frame, so the change stays out of sight there.
        changed("backspaced");
        return backspaceResult;
    }
    void reset() { note("reset"), changed(""); }
    // Only hands out the look-up. The dispatcher has to run it, and the row checks the batch that
    // comes of it.
    std::optional<SentenceLookup> sentenceLookup(bool continuing) {
        note("sentenceLookup " + std::to_string(continuing));
        return sentence;
    }
    std::optional<LengthLookup> lengthLookup(int n) {
        note("lengthLookup " + std::to_string(n));
        return length;
    }
    CommitResult selectCandidate(const CandidateItem& i, bool acceptingDefault) {
        // The score is logged to show which copy arrived. std::to_string prints six decimals, so
        // the session's c2 appears as "-1.000000" and a client's stale one would appear as
        // "9.000000".
        note("select " + i.id + " " + std::to_string(i.score) + " " + std::to_string(acceptingDefault));
        changed("selected");
        return selectResult;
    }
    std::optional<CommitResult> expandFoldedCandidate(const CandidateItem& i) {
        note("expand " + i.id);
        // As with the other optional answers, nothing changes without a result, and the reply then
        // has neither a frame nor applied.
        if (expandResult) changed("expanded");
        return expandResult;
    }
    std::optional<CandidateBarSnapshot> deleteUserCandidate(const CandidateItem& i) {
        note("delete " + i.id);
        // Thrown after the call is noted and before the snapshot changes.
        if (failUserWordChanges) throw std::runtime_error("permission denied");
        if (deleteResult) changed("deleted");
        return deleteResult;
    }
    void applyCorrection(const std::vector<UserDictDeltaEvent>& events) {
        // Logs only the number of events, so the row with an empty list expects "correct 0".
        note("correct " + std::to_string(events.size()));
        if (failUserWordChanges) throw std::runtime_error("permission denied");
        changed("corrected");
    }
    std::optional<CommitResult> commitTopCandidate() {
        note("commitTop");
        // A commit empties the composition, so the frame of that reply must show an empty
        // composing text.
        if (commitResult) changed("");
        return commitResult;
    }
    std::optional<std::string> takeRawInput() {
        note("takeRaw");
        if (rawResult) changed("");
        return rawResult;
    }
    // The comma operator notes the call first and then returns the changed snapshot. The two
    // methods below do the same.
    CandidateBarSnapshot undoSelectedSegment() { return note("undoSegment"), changed("undone"); }
    CandidateBarSnapshot closeChoices() { return note("closeChoices"), changed("closed"); }
    CandidateBarSnapshot cancelAuxiliaryLock() { return note("cancelLock"), changed("unlocked"); }
    // This and the two methods after it leave the snapshot alone, and their rows expect a reply
    // without a frame.
    void confirmEnglish(std::string_view w, bool within) {
        note("confirm " + std::string(w) + " " + std::to_string(within));
    }
    void noteEnglishSpace() { note("space"); }
    void endEnglishSentence(bool learning) { note("endEnglish " + std::to_string(learning)); }
};

CommitResult commit(std::optional<std::string> text, bool expanded) {
    CommitResult r;
    r.committedText = std::move(text);
    r.didExpandAuxCapsule = expanded;
    // One learned word is in the result in every case. Select and commitTop must pass it on, while
    // the expand row expects a reply without learned words although its result holds this one.
    r.learnedWords = {UserDictDeltaEvent(UserDictDeltaEvent::Kind::commit, "nihk", "你好", 1, 5)};
    return r;
}

// What a reply should hold besides its frame; `frame` says whether one is expected.
struct Expected {
    // The defaults describe an empty reply, so a row names only the fields that differ. The test
    // compares the fields that are not named as well, which catches one filled by mistake.
    bool frame = false;
    bool applied = false;
    std::optional<std::string> text = std::nullopt;
    bool learnedWords = false;
    bool expandedAuxiliary = false;
    std::optional<int> deleteCharacters = std::nullopt;
    bool preview = false;
    bool sentenceBatch = false;
    bool lengthCandidates = false;
};

struct Row {
    std::string name;
    Action action;
    std::function<void(RecordingSession&)> setUp;
    // The exact calls in order. In the tap rows the context must be set before the tap, and an
    // empty list means the session's operations were not reached.
    std::vector<std::string> calls;
    std::optional<Expected> reply;  // none: the action throws invalidMessage
};

// The two look-up answers. They are compared as a whole with what the reply carries, so a lost
// field would show.
const SentenceBatch batch{"nihk", {item("beam:0", "你好")}, {}};
const LengthCandidates page{{item("length:1", "你")}, {}, {}, {}};

std::vector<Row> rows() {
    // For rows where the session keeps its starting state, which also makes the operations with
    // optional answers decline.
    auto none = [](RecordingSession&) {};
    // The client's copy equal to the session's c1, so it resolves without regard to where it came
    // from.
    const CandidateItem shown = item("c1", "你好");
    const CandidateItem stale = item("c2", "拟好", 9.0);  // the client's copy, with another score
    // Three kinds of row stand here. Those with std::nullopt as the reply must be refused before
    // the session is touched: hello, open and close, ranges that run backwards, and a preview that
    // starts at -1, though an edit may start there. Those with a plain Expected{} are valid but
    // have nothing to report, such as a look-up for input that has since changed. The rest fill
    // fields. Tap points come from the layout, 0.5,0.5 for q and 8,2.5 for m, with 0,0 for a key
    // it lacks.
    return {
        {"hello", Action::Hello{}, none, {}, std::nullopt},
        {"open", Action::Open{true}, none, {}, std::nullopt},
        {"close", Action::Close{}, none, {}, std::nullopt},
        {"reloadDictionary",
         Action::ReloadDictionary{},
         none,
         {"reload /shared/user_dict.bin"},
         Expected{.frame = true}},
        {"setAbbreviations", Action::SetAbbreviations{true}, none, {"abbreviations 1"}, Expected{.frame = true}},
        {"setPrecedingContext", Action::SetPrecedingContext{std::nullopt}, none, {"context -"}, Expected{}},
        {"tap clearing the context",
         Action::Tap{'q', 'Q', 12.5, ContextUpdate::set(std::nullopt)},
         none,
         {"context -", "tap 113 81 0.5,0.5 12.5 10"},
         Expected{.frame = true}},
        {"tap setting the context",
         Action::Tap{'m', 'm', 1, ContextUpdate::set("前文")},
         none,
         {"context 前文", "tap 109 109 8,2.5 1 10"},
         Expected{.frame = true}},
        {"tap of a key off the layout",
         Action::Tap{'1', '1', 0, ContextUpdate::unchanged()},
         none,
         {"tap 49 49 0,0 0 10"},
         Expected{.frame = true}},
        {"appendLiteral taken",
         Action::AppendLiteral{"3", true},
         [](RecordingSession& s) { s.literalResult = s.snapshot; },
         {"literal 3 1"},
         Expected{.frame = true, .applied = true}},
        {"appendLiteral refused", Action::AppendLiteral{"3", false}, none, {"literal 3 0"}, Expected{}},
        {"editComposing",
         Action::EditComposing{0, 0, ""},
         none,
         {"edit 0 0 "},
         Expected{.frame = true, .applied = true}},
        {"editComposing from before the start",
         Action::EditComposing{-1, 2, "x"},
         none,
         {"edit -1 2 x"},
         Expected{.frame = true, .applied = true}},
        {"editComposing backwards", Action::EditComposing{3, 2, ""}, none, {}, std::nullopt},
        {"previewDeletion", Action::PreviewDeletion{2, 2}, none, {"preview 2 2"}, Expected{.preview = true}},
        {"previewDeletion before the start", Action::PreviewDeletion{-1, 2}, none, {}, std::nullopt},
        {"previewDeletion backwards", Action::PreviewDeletion{3, 2}, none, {}, std::nullopt},
        {"backspace in the composition",
         Action::Backspace{},
         [](RecordingSession& s) { s.backspaceResult = BackspaceAction::updatedComposing(s.snapshot); },
         {"backspace"},
         Expected{.frame = true, .applied = true}},
        {"backspace undoing a correction",
         Action::Backspace{},
         [](RecordingSession& s) { s.backspaceResult = BackspaceAction::undoSpatialCorrection(2, "你好", s.snapshot); },
         {"backspace"},
         Expected{.frame = true, .applied = true, .text = "你好", .deleteCharacters = 2}},
        {"backspace for the client", Action::Backspace{}, none, {"backspace"}, Expected{}},
        {"reset", Action::Reset{}, none, {"reset"}, Expected{.frame = true}},
        {"lookupSentence",
         Action::LookupSentence{2, {{1, {"你"}}}, "nihk", {"我"}, true},
         [](RecordingSession& s) {
             // Gives the batch only when both arguments arrive unchanged, the end 2 and the
             // preferred text "你" at position 1. A dispatcher that dropped or mixed them up would
             // get no batch, or an exception from at().
             s.sentence = SentenceLookup([](int end, const std::map<int, std::vector<std::string>>& preferred) {
                 return end == 2 && preferred.at(1) == std::vector<std::string>{"你"} ? std::optional(batch)
                                                                                      : std::nullopt;
             });
         },
         {"sentenceLookup 1"},
         Expected{.sentenceBatch = true}},
        {"lookupSentence for another input",
         Action::LookupSentence{2, {}, "nihkx", {"我"}, false},
         none,
         {},
         Expected{}},
        {"lookupSentence for other segments", Action::LookupSentence{2, {}, "nihk", {}, false}, none, {}, Expected{}},
        {"lookupSentence the session cannot offer",
         Action::LookupSentence{2, {}, "nihk", {"我"}, false},
         none,
         {"sentenceLookup 0"},
         Expected{}},
        {"lookupLength",
         Action::LookupLength{1, "nihk", {"我"}},
         [](RecordingSession& s) { s.length = LengthLookup([] { return std::optional(page); }); },
         {"lengthLookup 1"},
         Expected{.lengthCandidates = true}},
        {"lookupLength for another input", Action::LookupLength{1, "ni", {"我"}}, none, {}, Expected{}},
        {"select",
         Action::Select{shown, std::nullopt},
         [](RecordingSession& s) { s.selectResult = commit("你好", true); },
         {"select c1 0.000000 0"},
         Expected{.frame = true, .applied = true, .text = "你好", .learnedWords = true, .expandedAuxiliary = true}},
        {"select of a stale copy accepting the default",
         Action::Select{stale, true},
         [](RecordingSession& s) { s.selectResult = commit(std::nullopt, false); },
         {"select c2 -1.000000 1"},
         Expected{.frame = true, .applied = true, .learnedWords = true}},
        {"select of a sentence the look-ahead dropped",
         Action::Select{item("beam:3", "你好"), false},
         none,
         {},
         Expected{}},
        {"expand",
         Action::Expand{shown},
         [](RecordingSession& s) { s.expandResult = commit("你", false); },
         {"expand c1"},
         Expected{.frame = true, .applied = true, .text = "你"}},
        {"expand without result", Action::Expand{shown}, none, {"expand c1"}, Expected{}},
        {"expand of an unknown candidate", Action::Expand{item("zz", "无", 0, "wu")}, none, {}, Expected{}},
        {"delete",
         Action::Delete{shown},
         [](RecordingSession& s) { s.deleteResult = s.snapshot; },
         {"delete c1"},
         Expected{.frame = true, .applied = true}},
        {"delete refused", Action::Delete{shown}, none, {"delete c1"}, Expected{}},
        {"correctWords", Action::CorrectWords{{}}, none, {"correct 0"}, Expected{.frame = true, .applied = true}},
        {"commitTop",
         Action::CommitTop{},
         [](RecordingSession& s) { s.commitResult = commit("你好", false); },
         {"commitTop"},
         Expected{.frame = true, .applied = true, .text = "你好", .learnedWords = true}},
        {"commitTop of an empty bar", Action::CommitTop{}, none, {"commitTop"}, Expected{}},
        {"takeRaw",
         Action::TakeRaw{},
         [](RecordingSession& s) { s.rawResult = "我nihk"; },
         {"takeRaw"},
         Expected{.frame = true, .text = "我nihk"}},
        {"takeRaw of nothing", Action::TakeRaw{}, none, {"takeRaw"}, Expected{}},
        {"undoSegment", Action::UndoSegment{}, none, {"undoSegment"}, Expected{.frame = true}},
        {"closeChoices", Action::CloseChoices{}, none, {"closeChoices"}, Expected{.frame = true}},
        {"cancelAuxiliaryLock", Action::CancelAuxiliaryLock{}, none, {"cancelLock"}, Expected{.frame = true}},
        {"confirmEnglish", Action::ConfirmEnglish{"hello", true}, none, {"confirm hello 1"}, Expected{}},
        {"noteEnglishSpace", Action::NoteEnglishSpace{}, none, {"space"}, Expected{}},
        {"endEnglishSentence", Action::EndEnglishSentence{false}, none, {"endEnglish 0"}, Expected{}},
    };
}

}  // namespace

TEST(EngineDispatcher, everyActionCallsItsOperationAndFillsItsFields) {
    std::set<size_t> covered;
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        // Collects which alternatives of the action variant have a row. The check after the loop
        // compares their number with the size of the variant, so a new action without a row makes
        // the test fail.
        covered.insert(row.action.value.index());
        // A new session for each row keeps calls and changed text from leaking into the next one.
        RecordingSession session;
        row.setUp(session);
        // A row without a reply expects an exception, and the rest of the loop body would have
        // nothing to compare.
        if (!row.reply) {
            try {
                applyEngineAction(row.action, session, "/shared/user_dict.bin");
                ADD_FAILURE() << "applied";
            } catch (const EngineChannelError& e) {
                // Compares the whole error and not just its case.
                EXPECT_EQ(e, EngineChannelError::invalidMessage());
            }
            EXPECT_EQ(session.calls, std::vector<std::string>{});  // the session was not touched
            continue;
        }
        const EngineReply reply = applyEngineAction(row.action, session, "/shared/user_dict.bin");
        EXPECT_EQ(session.calls, row.calls);
        const Expected& e = *row.reply;
        EXPECT_EQ(reply.frame.has_value(), e.frame);
        if (reply.frame) {
            // Built after the operation, without the track lists, with the session's extras.
            EXPECT_EQ(*reply.frame, EngineFrame(session));
            // The session still holds the state the operation left, such as "tapped" after a tap,
            // so a frame taken too early would show "ni".
            EXPECT_EQ(reply.frame->snapshot.composingText, session.snapshot.composingText);
            // The starting snapshot has one candidate on each track, so empty lists here mean they
            // were left out on purpose. The full list must still be complete, as the next checks
            // show.
            EXPECT_TRUE(reply.frame->snapshot.aTrackCandidates.empty());
            EXPECT_TRUE(reply.frame->snapshot.bTrackCandidates.empty());
            EXPECT_EQ(reply.frame->snapshot.allCandidates, session.snapshot.allCandidates);
            // c1 is in the snapshot as well, so this also shows that ids are asked for one by one
            // and not simply copied.
            EXPECT_EQ(reply.frame->deletableIDs, std::set<std::string>{"c2"});
            EXPECT_EQ(reply.frame->rankingWeights, session.weights);
        }
        EXPECT_EQ(reply.applied, e.applied);
        EXPECT_EQ(reply.text, e.text);
        EXPECT_EQ(reply.learnedWords.has_value(), e.learnedWords);
        EXPECT_EQ(reply.expandedAuxiliary, e.expandedAuxiliary);
        EXPECT_EQ(reply.deleteCharacters, e.deleteCharacters);
        EXPECT_EQ(reply.preview.has_value(), e.preview);
        if (reply.preview) {
            // Comes from the separate snapshot made by the session, which tells it apart from the
            // session's own text "ni".
            EXPECT_EQ(reply.preview->composingText, "preview");
        }
        EXPECT_EQ(reply.sentenceBatch.has_value(), e.sentenceBatch);
        if (reply.sentenceBatch) {
            EXPECT_EQ(*reply.sentenceBatch, batch);
        }
        EXPECT_EQ(reply.lengthCandidates.has_value(), e.lengthCandidates);
        if (reply.lengthCandidates) {
            EXPECT_EQ(*reply.lengthCandidates, page);
        }
        // These belong to the engine program.
        EXPECT_FALSE(reply.version || reply.build || reply.protocolVersion || reply.supportsSentenceLookup ||
                     reply.error);
        // The engine program's answer, the frame a view of the session's own snapshot, is written to
        // the same bytes.
        RecordingSession again;
        // The first session has been changed by its run, so the second path starts from one of its
        // own with the same set-up.
        row.setUp(again);
        const EngineAnswer answer = answerEngineAction(row.action, again, "/shared/user_dict.bin");
        // In this form the frame travels beside the reply and not inside it.
        EXPECT_FALSE(answer.reply.frame);
        // An ASSERT, because a wrong answer here would leave nothing sensible to compare below.
        ASSERT_EQ(answer.frame.has_value(), e.frame);
        if (answer.frame) {
            // Compares addresses and not contents: the view points at the session's snapshot
            // without copying it. It is therefore good only while the session lives, and it shows
            // later changes, so it has to be encoded before the next action.
            EXPECT_EQ(answer.frame->snapshot, &again.snapshot);
        }
        // The reader of the bytes cannot tell which of the two paths produced them. Both sides
        // reserve the same four bytes in front, so the strings can be compared whole.
        EXPECT_EQ(
            answer.frame ? encodeEngineMessage(answer.reply, *answer.frame, 4) : encodeEngineMessage(answer.reply, 4),
            encodeEngineMessage(reply, 4));
    }
    // Compares against the number of alternatives in the variant, so the table cannot fall behind
    // it unnoticed.
    EXPECT_EQ(covered.size(), std::variant_size_v<Action::Value>);
}

TEST(EngineDispatcher, frameLeavesWeightsOutWhenThereAreNone) {
    RecordingSession session;
    // With no weights the frame must hold no map at all, which is not the same as an empty one.
    session.weights.clear();
    // The flag starts as false, so setting it shows that the frame reads it from the session.
    session.literal = true;
    const EngineFrame frame(session);
    EXPECT_FALSE(frame.rankingWeights);
    EXPECT_TRUE(frame.isLiteral);
    EXPECT_EQ(frame.snapshot.firstScreenSlots, session.snapshot.firstScreenSlots);
    EngineReply reply;
    reply.applied = true;
    // Encoded before the frame is put in the reply, so here it comes only from the view. The
    // second encoding carries a full copy inside the reply, and both must give the same bytes with
    // missing weights too.
    const std::string viewed = encodeEngineMessage(reply, EngineFrameView(session));
    reply.frame = frame;
    EXPECT_EQ(viewed, encodeEngineMessage(reply));
}

TEST(EngineDispatcher, userWordErrorsPassThrough) {
    // The two actions that change user words. The candidate to delete has to match one in the
    // session, or the dispatcher would return an empty reply before the session could throw.
    for (const Action& action : {Action(Action::Delete{item("c1", "你好")}), Action(Action::CorrectWords{{}})}) {
        RecordingSession session;
        session.failUserWordChanges = true;
        // The exception thrown by the session must reach the caller and not become a reply with
        // applied left false.
        EXPECT_THROW(applyEngineAction(action, session, ""), std::runtime_error) << action.caseName();
    }
}

TEST(EngineDispatcher, clientCandidatesResolveToTheSessionsCopy) {
    RecordingSession session;
    // Exact copies come from the first screen; a stale copy finds the live one by text, reading and track.
    EXPECT_EQ(resolveClientCandidate(item("c1", "你好"), session), session.snapshot.firstScreenSlots[0]);
    // The client's score of 9 is dropped: the result is the session's c2 with -1. Acting on the
    // client's copy would bring an old score into the session.
    EXPECT_EQ(resolveClientCandidate(item("c2", "拟好", 9.0), session), session.snapshot.allCandidates[1]);
    // The same id and text with another reading find nothing, so the id alone is not enough for a
    // match.
    EXPECT_EQ(resolveClientCandidate(item("c2", "拟好", 9.0, "nihh"), session), std::nullopt);
    CandidateItem otherTrack = item("c2", "拟好", 9.0);
    // Changing only the track is enough to lose the match as well.
    otherTrack.track = CandidateTrack::bTrack();
    EXPECT_EQ(resolveClientCandidate(otherTrack, session), std::nullopt);

    // Look-ahead candidates are the client's own, when a cache holds them.
    const CandidateItem beam = item("beam:0", "你好");
    // This item has the same text, reading and track as c1 and still finds nothing. An id starting
    // with "beam:" is judged by the caches alone, so a sentence that has been dropped cannot turn
    // into an ordinary candidate.
    EXPECT_EQ(resolveClientCandidate(beam, session), std::nullopt);
    session.cached.insert("beam:0");
    // Now the client's own copy comes back, as the snapshot does not list this id.
    EXPECT_EQ(resolveClientCandidate(beam, session), beam);
    // Resolving these candidates calls no operation, not even the sentence look-up when the cache
    // lacks the id.
    EXPECT_TRUE(session.calls.empty());

    // A length candidate runs the length look-up once to fill the cache, then is checked again.
    const CandidateItem lengthItem = item("length:1", "你");
    int runs = 0;
    // The look-up fills the cache as a side effect, as a real session would have to. Without the
    // insert the second check would still miss and the candidate would be refused.
    session.length = LengthLookup([&] {
        ++runs;
        session.cached.insert("length:1");
        return std::optional(page);
    });
    EXPECT_EQ(resolveClientCandidate(lengthItem, session), lengthItem);
    // The second time the id is in the cache, so the look-up does not run again and runs stays at
    // 1.
    EXPECT_EQ(resolveClientCandidate(lengthItem, session), lengthItem);
    EXPECT_EQ(runs, 1);
    // One call in the log for two resolutions. The length passed is 2, so it is not taken from the
    // 1 in the id.
    EXPECT_EQ(session.calls, std::vector<std::string>{"lengthLookup 2"});
}
