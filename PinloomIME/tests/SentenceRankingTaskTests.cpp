// The controller's sentence re-ranking runs: the pause, the checks before and after the model was
// asked, the outcomes they record (one per run), and the bar they reorder.
#include "PinloomIME/tests/ControllerRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace pinloom::testing {
namespace {

using Outcome = RankingDiagnostics::Outcome;
using Recorded = std::vector<std::pair<Outcome, bool>>;

// Runs that a later key replaces end with this outcome, so it opens most of the expected lists
// below.
const Outcome kCancelled = RankingDiagnostics::Skipped{RankingSkip::cancelled};

Outcome skipped(RankingSkip reason) { return RankingDiagnostics::Skipped{reason}; }
Outcome completed(bool changed) { return RankingDiagnostics::Completed{changed}; }

// A field with a composition whose session offers two readings, and a ranker that answers at once,
// or holds its answer until the test gives it.
struct RankingRig : Rig {
    // Requests in the order the ranker received them; an empty list proves that a run ended before
    // the model was asked.
    std::vector<SentenceRankingRequest> asked;
    std::function<RankingAnswer(const SentenceRankingRequest&)> answer;
    // When true the ranker parks its reply in `held` instead of calling it, so a test can change
    // the field or the settings while the answer is still outstanding.
    bool hold = false;
    // Empty until the ranker is asked with `hold` set, so a test checks it before calling it.
    RankingReply held;

    RankingRig() {
        // Any set value switches ranking on, even 0; only an empty revision means off, as the test
        // for the disabled setting shows.
        services->sentenceRanking().revision = 0;
        session->alternatives = {FakeControllerSession::item("我"), FakeControllerSession::item("沃施")};
        // The lambda captures `this`, so the rig has to stay where it was built for as long as the
        // services may call the ranker.
        services->sentenceRanking().ranker = [this](const SentenceRankingRequest& request, RankingCancellation,
                                                    RankingReply reply) {
            asked.push_back(request);
            if (hold) {
                held = std::move(reply);
                return;
            }
            // Without an `answer` function the ranker replies at once with nullopt, which the
            // controller treats as no answer rather than as an unchanged order.
            reply(answer ? answer(request) : std::nullopt);
        };
    }

    // Types the keys after `before` and lets the pause pass.
    void typeAfter(const std::string& before, std::string_view keys) {
        // The text goes in before the first key, because it is what the runs get as context.
        field->setText(before);
        type(keys);
        // 0.15 is enough for the pause to end, while 0.1 is not: the test with the second key
        // advances by 0.1 and finds no request.
        services->mainLoop().advance(0.15);
    }

    // One pair per finished run. In the expectations below the flag is true when the ranker had
    // been asked and false when the run ended before that or was answered from the history.
    const Recorded& outcomes() const { return services->sentenceRanking().rankingOutcomes; }
    std::string firstShown() {
        const auto items = controller().candidates().visibleItems();
        return items.empty() ? "" : items.front().text;
    }
    bool promoted() const {
        // Matches by prefix because the recorded call also carries the promoted text, as in
        // "promoteSentence 沃施".
        for (const auto& call : session->calls)
            if (call.starts_with("promoteSentence")) return true;
        return false;
    }
};

TEST(SentenceRankingTask, fourKeysWithoutContextAreNotRanked) {
    RankingRig r;
    // Keys w, o and s each start a run that the next key cancels; only the run of h outlives the
    // pause, and it stops at the context check before any request is made.
    r.typeAfter("", "wosh");
    EXPECT_TRUE(r.asked.empty());
    EXPECT_EQ(
        r.outcomes(),
        (Recorded{
            {kCancelled, false}, {kCancelled, false}, {kCancelled, false}, {skipped(RankingSkip::noContext), false}}))
        << "each key replaced the waiting run; the last had no context";

    RankingRig withContext;
    withContext.answer = [](const SentenceRankingRequest&) { return std::vector<int>{0}; };
    withContext.typeAfter("你好，", "wosh");
    ASSERT_EQ(withContext.asked.size(), 1u);
    // The request carries the readings in the session's order, and the positions in an answer
    // index into this list.
    EXPECT_EQ(withContext.asked[0].candidates, (std::vector<std::string>{"我", "沃施"}));
    EXPECT_EQ(withContext.asked[0].context, "你好，");
}

TEST(SentenceRankingTask, aSecondKeyWithinThePauseCancelsTheFirstRun) {
    RankingRig r;
    r.field->setText("你好");
    // Run w is cancelled by o, and run o by s after 0.1, which gives the two cancelled outcomes.
    // The run of s is still waiting then and becomes the third outcome after the next 0.15.
    r.type("wo");
    r.services->mainLoop().advance(0.1);
    r.type("s");
    EXPECT_EQ(r.outcomes(), (Recorded{{kCancelled, false}, {kCancelled, false}}));
    EXPECT_TRUE(r.asked.empty()) << "the model is never asked on the key path";
    r.services->mainLoop().advance(0.15);
    EXPECT_EQ(r.asked.size(), 1u);
    EXPECT_EQ(r.outcomes().size(), 3u);
}

// Deleting a selected run of keys ranks again only over a final the history kept for the keys that
// remain; without one the panel shows the session's order and no model is asked.
TEST(SentenceRankingTask, deletingASelectionWithoutAKeptFinalAsksNoModel) {
    RankingRig r;
    r.answer = [](const SentenceRankingRequest&) { return std::vector<int>{0, 1}; };
    r.typeAfter("你好，", "woshde");
    r.services->mainLoop().runUntilIdle();
    // Taken as a baseline after typing has settled, so that any later request would show up as a
    // higher count.
    const size_t asked = r.asked.size();
    ASSERT_GE(asked, 1u);
    r.type("<Shift-Left><Shift-Left><BackSpace>");
    // Lets a full pause go by, since a run that was wrongly started would ask the model only after
    // it.
    r.services->mainLoop().advance(0.15);
    r.services->mainLoop().runUntilIdle();
    EXPECT_EQ(r.session->raw, "wosh");
    EXPECT_EQ(r.asked.size(), asked);
}

TEST(SentenceRankingTask, deletingASelectionBackToKeysWithAKeptFinalReordersTheBarFromIt) {
    RankingRig r;
    // Two sentences for every syllable count; the model always prefers the second.
    r.session->lookAhead = SentenceLookup([](int end, const std::map<int, std::vector<std::string>>&) {
        // The syllable count becomes part of the text, so an expectation can tell which length a
        // sentence came from: three syllables give 甲3 and 乙3, four give 甲4 and 乙4.
        const std::string n = std::to_string(end);
        return std::optional<SentenceBatch>(
            SentenceBatch{"", {FakeControllerSession::item("甲" + n), FakeControllerSession::item("乙" + n)}, {}});
    });
    r.answer = [](const SentenceRankingRequest&) { return std::vector<int>{1, 0}; };
    r.typeAfter("你好，", "woshde");
    r.services->mainLoop().runUntilIdle();
    // Adds a fourth syllable, so the bar now shows the four-syllable winner 乙4 while the history
    // still holds a final for the first three.
    r.type("fa");
    r.services->mainLoop().advance(0.15);
    r.services->mainLoop().runUntilIdle();
    ASSERT_EQ(r.firstShown(), "乙4");
    ASSERT_TRUE(r.controller().sentenceHistory().hasFinal("woshde")) << "the three-syllable final was carried over";
    const size_t asked = r.asked.size();
    // Cleared so that the exact comparison below sees only the calls made by the deletion.
    r.session->calls.clear();

    r.type("<Shift-Left><Shift-Left><BackSpace>");
    r.services->mainLoop().runUntilIdle();  // no pause: the answer is already known
    EXPECT_EQ(r.session->raw, "woshde");
    EXPECT_EQ(r.asked.size(), asked) << "the kept final answers without the model";
    // The run still records an outcome of its own, with the flag false because the kept final
    // replaced the request.
    EXPECT_EQ(r.outcomes().back(), (std::pair<Outcome, bool>{RankingDiagnostics::Cached{}, false}));
    // The keys woshdefa take up units 0 to 8 and the selected "fa" is 6 to 8, replaced by nothing.
    // The edit must reach the session before the promotion, because 乙3 belongs to the shortened
    // keys.
    EXPECT_EQ(r.session->calls, (std::vector<std::string>{"editComposingUnits 6 8 \"\"", "promoteSentence 乙3"}));
    EXPECT_EQ(r.firstShown(), "乙3");
    EXPECT_TRUE(r.controller().sentenceHistory().hasFinal("woshde")) << "the history was kept across the edit";

    // Without a final for what remains the edit starts afresh: nothing is reused, nothing promoted.
    r.session->calls.clear();
    // Removes the e at units 5 to 6 and leaves "woshd", for which the history holds no final.
    r.type("<Shift-Left><BackSpace>");
    r.services->mainLoop().runUntilIdle();
    EXPECT_EQ(r.session->calls, (std::vector<std::string>{"editComposingUnits 5 6 \"\""}));
    // The whole history is dropped here, including the final for the longer keys "woshde".
    EXPECT_EQ(r.controller().sentenceHistory(), SentenceHistory{});
}

TEST(SentenceRankingTask, anAnswerForAChangedCompositionIsDropped) {
    struct Case {
        const char* name;
        // Runs while the request is outstanding, between the ranker being asked and its answer
        // arriving.
        std::function<void(RankingRig&)> change;
    };
    const std::vector<Case> cases{
        {"a mouse click", [](RankingRig& r) { ++r.services->clicks; }},
        {"the ranking revision changed", [](RankingRig& r) { r.services->sentenceRanking().revision = 1; }},
        {"ranking switched off", [](RankingRig& r) { r.services->sentenceRanking().revision.reset(); }},
        {"the caret moved",
         [](RankingRig& r) {
             r.field->select({0, 0});
         }},
        {"the text before the composition changed",
         [](RankingRig& r) {
             // Swaps one character for one character, so 你好 becomes 好好 at the same length. Only a
             // comparison of the text itself, not of positions, can notice it.
             r.field->insertText(u"好", {0, 1});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RankingRig r;
        r.hold = true;
        r.typeAfter("你好", "wosh");
        ASSERT_EQ(r.asked.size(), 1u);
        ASSERT_TRUE(r.held);
        c.change(r);
        // The answer would put 沃施 first if it were accepted, so a bar that still starts with 我
        // shows that it was dropped.
        r.held(std::vector<int>{1, 0});
        r.services->mainLoop().runUntilIdle();
        EXPECT_EQ(r.outcomes().back(), (std::pair<Outcome, bool>{skipped(RankingSkip::stale), true}));
        // Three runs cancelled by the following keys plus the stale one; the late reply must not
        // add a second outcome for its run.
        EXPECT_EQ(r.outcomes().size(), 4u) << "one outcome per run";
        EXPECT_FALSE(r.promoted());
        EXPECT_EQ(r.firstShown(), "我") << "the bar stays as it was";
    }
}

TEST(SentenceRankingTask, noAnswerIsClassifiedByTimeAndModel) {
    {
        RankingRig r;
        r.hold = true;  // the model never answers
        r.typeAfter("你好", "wosh");
        // The run is still open after 0.99 and has timed out after another 0.02, which pins the
        // limit from both sides. The three outcomes seen in between are the cancelled runs of the
        // first three keys.
        r.services->mainLoop().advance(0.99);
        EXPECT_EQ(r.outcomes().size(), 3u) << "still waiting";
        r.services->mainLoop().advance(0.02);
        EXPECT_EQ(r.outcomes().back(), (std::pair<Outcome, bool>{skipped(RankingSkip::timeout), true}));
    }
    struct Case {
        const char* name;
        SentenceRankingSupport support;
        // An empty reply counts as a model failure when there was a model to ask, either the
        // system one or a local file; with neither it counts as unavailable.
        bool modelFile;
        RankingSkip expected;
    };
    for (const auto& c :
         {Case{"no model at all", SentenceRankingSupport::unavailable, false, RankingSkip::unavailable},
          Case{"a local model file", SentenceRankingSupport::unavailable, true, RankingSkip::modelFailure},
          Case{"the system model", SentenceRankingSupport::available, false, RankingSkip::modelFailure}}) {
        SCOPED_TRACE(c.name);
        RankingRig r;
        r.services->sentenceRanking().support = c.support;
        r.services->sentenceRanking().localModelFile = c.modelFile;
        r.typeAfter("你好", "wosh");
        r.services->mainLoop().runUntilIdle();
        EXPECT_EQ(r.outcomes().back(), (std::pair<Outcome, bool>{skipped(c.expected), true}));
        EXPECT_EQ(r.firstShown(), "我");
    }
}

TEST(SentenceRankingTask, theChosenReadingLeadsTheBar) {
    RankingRig kept;
    // The order {0, 1} is the one already shown, so the run completes with changed set to false
    // and 我 stays in front.
    kept.answer = [](const SentenceRankingRequest&) { return std::vector<int>{0, 1}; };
    kept.typeAfter("你好", "wosh");
    kept.services->mainLoop().runUntilIdle();
    EXPECT_EQ(kept.outcomes().back(), (std::pair<Outcome, bool>{completed(false), true}));
    EXPECT_EQ(kept.firstShown(), "我");

    RankingRig moved;
    // Position 1 comes first, so the second reading 沃施 is promoted in the session and then leads
    // both the bar and the panel.
    moved.answer = [](const SentenceRankingRequest&) { return std::vector<int>{1, 0}; };
    moved.typeAfter("你好", "wosh");
    moved.services->mainLoop().runUntilIdle();
    EXPECT_EQ(moved.outcomes().back(), (std::pair<Outcome, bool>{completed(true), true}));
    EXPECT_EQ(moved.session->calls.back(), "promoteSentence 沃施");
    EXPECT_EQ(moved.firstShown(), "沃施");
    ASSERT_TRUE(moved.services->candidatePanel().shown());
    EXPECT_EQ(moved.services->candidatePanel().shown()->visibleItems.front().text, "沃施") << "the panel shows it";
}

TEST(SentenceRankingTask, positionsOutsideTheListOrRepeatedAreNoAnswer) {
    // With two readings the valid positions are 0 and 1: 5 is too large, 1 appears twice, and -1
    // is below the range.
    for (const auto& answer : {std::vector<int>{5, 1}, std::vector<int>{1, 1}, std::vector<int>{-1}}) {
        RankingRig r;
        r.answer = [answer = answer](const SentenceRankingRequest&) { return answer; };
        r.typeAfter("你好", "wosh");
        r.services->mainLoop().runUntilIdle();
        // One bad position voids the whole answer. From {5, 1} the valid 1 is not picked out, so
        // nothing is promoted.
        EXPECT_EQ(r.outcomes().back(), (std::pair<Outcome, bool>{skipped(RankingSkip::unavailable), true}));
        EXPECT_FALSE(r.promoted());
        EXPECT_EQ(r.firstShown(), "我");
    }
}

TEST(SentenceRankingTask, fewerThanTwoReadingsAreNotRanked) {
    RankingRig r;
    // Leaves only 我. The context is present, so the missing second reading is the sole reason for
    // the skip.
    r.session->alternatives.resize(1);
    r.typeAfter("你好", "wosh");
    EXPECT_TRUE(r.asked.empty());
    EXPECT_EQ(r.outcomes().back(), (std::pair<Outcome, bool>{skipped(RankingSkip::noAlternatives), false}));
}

TEST(SentenceRankingTask, rankingOffRecordsTheSkipAndStartsNothing) {
    RankingRig r;
    r.services->sentenceRanking().revision.reset();
    r.typeAfter("你好", "wosh");
    EXPECT_TRUE(r.outcomes().empty());
    // Skips for the disabled setting go to a list of their own and leave the outcomes empty. Each
    // of the four keys adds one at once, as there is no waiting run to cancel.
    EXPECT_EQ(r.services->sentenceRanking().rankingSkips, std::vector<RankingSkip>(4, RankingSkip::disabled));
}

TEST(SentenceRankingTask, sixKeysLoadTheLocalModelAhead) {
    RankingRig r;
    r.typeAfter("你好", "woshiz");
    // One preload for the whole run of six keys, not one per key.
    EXPECT_EQ(r.services->sentenceRanking().preloads, 1);
}

}  // namespace
}  // namespace pinloom::testing

namespace pinloom::testing {
namespace {

// Passes the action to the controller together with the rig's field, as a choice made in the
// candidate panel.
void act(Rig& r, MacCandidateAction action) { r.controller().handleCandidateAction(action, *r.field); }

size_t lookups(const Rig& r) {
    // Compares the whole call, so only lookups for length 2 are counted.
    return size_t(std::count(r.session->calls.begin(), r.session->calls.end(), "lengthLookup 2"));
}

TEST(LengthLookahead, aFetchedPageIsRankedAndKeptUntilTheListIsRebuilt) {
    RankingRig r;
    const LengthCandidates page{{FakeControllerSession::item("我是"), FakeControllerSession::item("握手")},
                                {FakeControllerSession::item("我是"), FakeControllerSession::item("握手")},
                                {},
                                {}};
    // Keyed by candidate length; both items have two characters, which matches the length filter
    // chosen below.
    r.session->lengthPages[2] = page;
    r.answer = [](const SentenceRankingRequest&) { return std::vector<int>{1, 0}; };
    r.field->setText("你好");
    r.type("wo");
    r.services->mainLoop().advance(0.15);
    act(r, {MacCandidateAction::Toggle{}});
    act(r, {MacCandidateAction::Filter{CandidateFilter::length(2)}});
    // The lookup is issued while the filter action is handled; the page and its ranking arrive
    // only once the loop has run.
    EXPECT_EQ(lookups(r), 1u);
    r.services->mainLoop().runUntilIdle();
    ASSERT_TRUE(r.controller().candidates().lengthPage());
    EXPECT_EQ(r.controller().candidates().lengthPage()->items.front().text, "握手") << "the page was ranked in turn";
    ASSERT_FALSE(r.asked.empty());
    // The flag marks a request for a page of one length, as opposed to the sentence readings asked
    // about earlier.
    EXPECT_TRUE(r.asked.back().isCategory);
    EXPECT_EQ(r.outcomes().back(), (std::pair<Outcome, bool>{completed(true), true}));

    // Leaves the length filter and comes back without touching the keys, so the list was not
    // rebuilt and the fetched page still fits it.
    act(r, {MacCandidateAction::Filter{CandidateFilter::all()}});
    act(r, {MacCandidateAction::Filter{CandidateFilter::length(2)}});
    r.services->mainLoop().runUntilIdle();
    EXPECT_EQ(lookups(r), 1u) << "the same filter again reuses the page";

    r.type("s");
    r.services->mainLoop().advance(0.15);
    // Toggle flips the state, so it is sent only if the new key left the panel collapsed;
    // otherwise it would close the panel.
    if (!r.controller().candidates().expanded()) act(r, {MacCandidateAction::Toggle{}});
    act(r, {MacCandidateAction::Filter{CandidateFilter::length(2)}});
    r.services->mainLoop().runUntilIdle();
    EXPECT_EQ(lookups(r), 2u) << "a new snapshot rebuilt the list";
}

TEST(LengthLookahead, aPageForAListThatChangedIsDropped) {
    RankingRig r;
    r.session->lengthPages[2] = LengthCandidates{{FakeControllerSession::item("握手")}, {}, {}, {}};
    // Holds the page back long enough for the filter to be changed first.
    r.services->paragraphEditing().backgroundDelay = 1;
    r.field->setText("你好");
    r.type("wo");
    act(r, {MacCandidateAction::Toggle{}});
    act(r, {MacCandidateAction::Filter{CandidateFilter::length(2)}});
    // Returns to all candidates while the page is still under way; after the delay has passed it
    // must not be installed.
    act(r, {MacCandidateAction::Filter{CandidateFilter::all()}});
    r.services->mainLoop().advance(2);
    EXPECT_FALSE(r.controller().candidates().lengthPage());
}

}  // namespace
}  // namespace pinloom::testing
