/*
 * Drives the re-ranking of sentence candidates on a deterministic main loop, so the scripted
 * delays pass in loop time. An input goes through the look-ahead, which offers a batch of
 * sentences per syllable count, then to a scripted ranker that answers with indices into the
 * candidates it was given. A result carries those indices and the history for the next call, and
 * several tests feed that history back in to see what is reused or forgotten. The look-ahead and
 * the ranker record what they were asked, so a test can also prove that a question was never put.
 * Two tests leave the ranking aside and check the lookup of stored finals and the counting of
 * finished attempts.
 */
#include "PinloomIME/ranking/SentenceHistory.h"
#include "PinloomIME/tests/RankingTestSupport.h"
#include "platform/MappedFile.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

// Fills the request field by field instead of through SentenceRankingRequest::make, so the context
// reaches the ranking exactly as written in the test.
SentenceRankingRequest plain(std::vector<std::string> candidates, std::string context = "") {
    SentenceRankingRequest request;
    request.context = std::move(context);
    // The count must be read before the candidates are moved away two lines down; the other order
    // would size the weights from a moved-from vector.
    request.personalWeights.assign(candidates.size(), 0.0);
    request.candidates = std::move(candidates);
    return request;
}

struct Rig {
    // Declared before the ranker because members are initialised in declaration order and the
    // ranker is built on this loop.
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    ScriptedRanker ranker{*loop};
    ScriptedLookAhead lookAhead;
};

}  // namespace

TEST(RankingHistory, directAnswerBeforeTheDeadlineReorders) {
    Rig rig;
    // After 0.3 s the ranker puts the third candidate first and the first one second, and leaves
    // the middle one out; a partial answer is valid.
    rig.ranker.script = {{std::vector<int>{2, 0}, 0.3}};
    // The context equals the request's, so nothing in this history is dropped for a change of
    // context.
    SentenceHistory history{"ctx", "old", {{1, {"x"}}}, {}};
    auto request = plain({"你好", "拟好", "你号"}, "ctx");
    // Four letters take the direct path even with a look-ahead, which is never asked.
    auto outcome =
        runRerank(*rig.loop, history, request, "nihk", rig.lookAhead.function(), false, rig.ranker.operation());
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->indices, (std::vector<int>{2, 0}));
    // Without a batch the indices refer to the caller's own candidates, so 2 means 你号 here.
    EXPECT_FALSE(outcome.result->batch);
    EXPECT_FALSE(outcome.result->reused);
    // A direct answer leaves the history as it was: neither the old raw input nor the old choice
    // is replaced.
    EXPECT_EQ(outcome.result->history, history);
    EXPECT_TRUE(rig.lookAhead.asked.empty());
    ASSERT_EQ(rig.ranker.calls.size(), 1u);
    EXPECT_EQ(rig.ranker.calls[0].request, request);
    EXPECT_TRUE(rig.ranker.calls[0].token.isCancelled()) << "the race cancels its loser once decided";
}

// Each row spoils one thing about an otherwise usable answer. The deadline is one second and
// exclusive: an answer at 1.0 s is already too late. An invalid answer is dropped whole, so {1, 1}
// does not leave a usable 1 behind. The last row has valid, distinct indices, but four candidates
// of four characters allow three results at most.
TEST(RankingHistory, lateOrInvalidAnswersAreDropped) {
    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        RankingAnswer answer;
        double delay;
    } cases[] = {
        {"after the deadline", {"你好", "拟好"}, std::vector<int>{1, 0}, 1.2},
        {"exactly at the deadline", {"你好", "拟好"}, std::vector<int>{1, 0}, 1.0},
        {"no answer", {"你好", "拟好"}, std::nullopt, 0.1},
        {"empty", {"你好", "拟好"}, std::vector<int>{}, 0.1},
        {"repeated index", {"你好", "拟好"}, std::vector<int>{1, 1}, 0.1},
        {"index equal to the count", {"你好", "拟好"}, std::vector<int>{2}, 0.1},
        {"negative index", {"你好", "拟好"}, std::vector<int>{-1}, 0.1},
        {"over the result limit", {"今天天气", "今天天汽", "金天天气", "今天添气"}, std::vector<int>{0, 1, 2, 3}, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.ranker.script = {{c.answer, c.delay}};
        const double start = rig.loop->now();
        auto outcome =
            runRerank(*rig.loop, {}, plain(c.candidates), "nihk", std::nullopt, false, rig.ranker.operation());
        // Dropping an answer still completes the call, with an empty result; a caller waiting for
        // the completion is not left hanging.
        ASSERT_TRUE(outcome.completed);
        EXPECT_FALSE(outcome.result);
        // A slow ranker never holds the bar past the deadline.
        EXPECT_LE(outcome.finishedAt - start, 1.0 + 1e-9);
    }
}

TEST(RankingHistory, cancellationEndsTheRaceAtOnceAndStopsTheRanker) {
    Rig rig;  // the ranker never answers
    auto task = RankingCancellation::make();
    bool completed = false;
    SentenceHistory{}.rerank(plain({"你好", "拟好"}), "nihk", std::nullopt, false, rig.ranker.operation(),
                             RankingExecutor::on(*rig.loop), task, [&](std::optional<SentenceHistory::Result> r) {
                                 completed = true;
                                 EXPECT_FALSE(r);
                             });
    // At 0.2 s the ranker has been asked and the one-second deadline is still far off, so the
    // completion seen below can come from the cancellation alone.
    rig.loop->advance(0.2);
    ASSERT_EQ(rig.ranker.calls.size(), 1u);
    EXPECT_FALSE(completed);
    task.cancel();
    // The completion is checked after a run of the loop, so it need not arrive inside cancel()
    // itself.
    rig.loop->runUntilIdle();
    EXPECT_TRUE(completed) << "no waiting for the deadline";
    EXPECT_TRUE(rig.ranker.calls[0].token.isCancelled());
}

// With no candidate or just one there is no order to choose. Both inputs are tried, four letters
// without a look-ahead and eight letters with one, since they take different paths to the same
// empty result.
TEST(RankingHistory, tooFewCandidatesNeverAskARanker) {
    for (auto candidates : {std::vector<std::string>{}, std::vector<std::string>{"你好"}}) {
        Rig rig;
        auto outcome = runRerank(*rig.loop, {}, plain(candidates), "nihk", std::nullopt, false, rig.ranker.operation());
        EXPECT_TRUE(outcome.completed);
        EXPECT_FALSE(outcome.result);
        // With a look-ahead that offers nothing, the short list falls back to the caller's request.
        Rig longer;
        auto again = runRerank(*longer.loop, {}, plain(candidates), "nihkwoms", longer.lookAhead.function(), false,
                               longer.ranker.operation());
        EXPECT_FALSE(again.result);
        EXPECT_TRUE(rig.ranker.calls.empty());
        EXPECT_TRUE(longer.ranker.calls.empty());
    }
}

// Eight letters: one leading step over three syllables, then the whole input over the look-ahead; the
// step's choice goes into the look-ahead of the whole input and into the next history.
TEST(RankingHistory, leadingStepFeedsTheFinalRankingAndTheNextHistory) {
    Rig rig;
    // Batches are keyed by syllables, two letters each: 3 stands for abcdef and 4 for abcdefgh.
    // The weight under s1 belongs to the second choice, which is why the step's request below
    // carries {0.0, 0.5}.
    rig.lookAhead.batches[3] = batchOf("abcdef", {"今天天", "金天天"}, {{"s1", 0.5}});
    rig.lookAhead.batches[4] = batchOf("abcdefgh", {"今天天气", "金天天气", "今天添气"});
    // The first answer is for the leading step and turns it round to 金天天, 今天天. The second is for
    // the whole input and picks the third and first of its three sentences.
    rig.ranker.script = {{std::vector<int>{1, 0}, 0.1}, {std::vector<int>{2, 0}, 0.1}};
    auto request = plain({"今天天气", "金天天气"}, "上文");
    // The input is given in capitals, while the history checked below holds it in small letters.
    auto outcome =
        runRerank(*rig.loop, {}, request, "ABCDEFGH", rig.lookAhead.function(), false, rig.ranker.operation());
    ASSERT_TRUE(outcome.result);
    ASSERT_EQ(rig.ranker.calls.size(), 2u);
    const auto& step = rig.ranker.calls[0].request;
    EXPECT_TRUE(step.isPrefix);
    EXPECT_EQ(step.context, "上文");
    EXPECT_EQ(step.personalWeights, (std::vector<double>{0.0, 0.5}));
    // The whole input is ranked over the three sentences of the look-ahead, not over the two
    // candidates the caller passed.
    EXPECT_EQ(rig.ranker.calls[1].request, SentenceRankingRequest::make("上文", rig.lookAhead.batches[4], false));

    ASSERT_EQ(rig.lookAhead.asked.size(), 2u);
    EXPECT_EQ(rig.lookAhead.asked[1].first, 4);
    // The look-ahead gets the step's choice as texts in ranked order, not as indices, so it can be
    // used without the batch the indices came from.
    EXPECT_EQ(rig.lookAhead.asked[1].second, (std::map<int, std::vector<std::string>>{{3, {"金天天", "今天天"}}}));

    // The batch travels with the result because index 2 has no counterpart in the caller's two
    // candidates.
    EXPECT_EQ(outcome.result->batch, rig.lookAhead.batches[4]);
    EXPECT_EQ(outcome.result->indices, (std::vector<int>{2, 0}));
    const auto& next = outcome.result->history;
    EXPECT_EQ(next.context, "上文");
    EXPECT_EQ(next.raw, "abcdefgh");
    // The history now holds the choices of both lengths. For four syllables, indices 2 and 0
    // become 今天添气 and 今天天气.
    EXPECT_EQ(next.preferred,
              (std::map<int, std::vector<std::string>>{{3, {"金天天", "今天天"}}, {4, {"今天添气", "今天天气"}}}));
    ASSERT_EQ(next.finals.count(4), 1u);
    EXPECT_EQ(next.finals.at(4).indices, (std::vector<int>{2, 0}));
    EXPECT_TRUE(next.hasFinal("abcdefgh"));
}

TEST(RankingHistory, rankedInputIsReusedWithoutAskingARanker) {
    Rig rig;
    // A leading step with a single choice is taken without asking a ranker.
    rig.lookAhead.batches[3] = batchOf("abcdef", {"今天天"});
    rig.lookAhead.batches[4] = batchOf("abcdefgh", {"今天天气", "金天天气", "今天添气"});
    rig.lookAhead.batches[5] = batchOf("abcdefghij", {"今天天气好", "金天天气好"});
    // Two answers are enough for the four runs that follow: one for the eight-letter final and one
    // for the ten-letter final.
    rig.ranker.script = {{std::vector<int>{1, 0}, 0.1}, {std::vector<int>{1}, 0.1}};
    auto request = plain({"今天天气", "金天天气"}, "上文");
    auto first = runRerank(*rig.loop, {}, request, "abcdefgh", rig.lookAhead.function(), false, rig.ranker.operation());
    ASSERT_TRUE(first.result);
    ASSERT_EQ(rig.ranker.calls.size(), 1u);

    // The same input again.
    auto again = runRerank(*rig.loop, first.result->history, request, "abcdefgh", rig.lookAhead.function(), false,
                           rig.ranker.operation());
    ASSERT_TRUE(again.result);
    // The stored final answers this run, so its indices come back and the count of ranker calls
    // stays at one.
    EXPECT_TRUE(again.result->reused);
    EXPECT_EQ(again.result->indices, (std::vector<int>{1, 0}));
    EXPECT_EQ(rig.ranker.calls.size(), 1u);

    // Two more letters ranked, then deleted: the eight-letter final survives the longer ranking.
    auto longer = runRerank(*rig.loop, again.result->history, plain({"今天天气好", "金天天气好"}, "上文"), "abcdefghij",
                            rig.lookAhead.function(), false, rig.ranker.operation());
    ASSERT_TRUE(longer.result);
    EXPECT_FALSE(longer.result->reused);
    // One more call, not two: the eight-letter choice in the history serves as the leading step,
    // although its batch has three sentences that would otherwise need ranking.
    EXPECT_EQ(rig.ranker.calls.size(), 2u);
    EXPECT_TRUE(longer.result->history.finals.count(4));
    auto back = runRerank(*rig.loop, longer.result->history, request, "abcdefgh", rig.lookAhead.function(), false,
                          rig.ranker.operation());
    ASSERT_TRUE(back.result);
    EXPECT_TRUE(back.result->reused);
    EXPECT_EQ(rig.ranker.calls.size(), 2u);

    // A look-ahead that now offers other sentences is ranked afresh.
    rig.lookAhead.batches[4] = batchOf("abcdefgh", {"今天天气", "今天添气"});
    // The new batch lacks 金天天气, so the stored index 1 would now point at 今天添气. Reuse therefore
    // depends on the sentences offered, not on the letters alone.
    rig.ranker.script = {{std::vector<int>{0, 1}, 0.1}};
    auto changed = runRerank(*rig.loop, back.result->history, request, "abcdefgh", rig.lookAhead.function(), false,
                             rig.ranker.operation());
    ASSERT_TRUE(changed.result);
    EXPECT_FALSE(changed.result->reused);
    EXPECT_EQ(rig.ranker.calls.size(), 3u);
}

TEST(RankingHistory, changedContextForgetsEverything) {
    Rig rig;
    rig.lookAhead.batches[4] = batchOf("abcdefgh", {"今天天气", "金天天气"});
    // The raw input and the batch match the coming request, so the stored final would be reusable
    // if the context were not different.
    SentenceHistory history{"旧的",
                            "abcdefgh",
                            {{3, {"今天天"}}},
                            {{4, {SentenceRankingRequest::make("旧的", rig.lookAhead.batches[4], false), {1, 0}}}}};
    rig.ranker.script = {{std::vector<int>{0, 1}, 0.1}};
    auto outcome = runRerank(*rig.loop, history, plain({"今天天气", "金天天气"}, "新的"), "abcdefgh",
                             rig.lookAhead.function(), false, rig.ranker.operation());
    ASSERT_TRUE(outcome.result);
    EXPECT_FALSE(outcome.result->reused);
    // The old three-syllable choice must not reach the look-ahead, where it would steer the new
    // text by the old one.
    for (const auto& [syllables, preferred] : rig.lookAhead.asked) EXPECT_TRUE(preferred.empty()) << syllables;
    // The entry for three syllables is gone as well: the next history is built from this run and
    // does not merge in the old one.
    EXPECT_EQ(outcome.result->history.preferred,
              (std::map<int, std::vector<std::string>>{{4, {"今天天气", "金天天气"}}}));
}

TEST(RankingHistory, stepwiseRankingStartsAfterTheLongestKnownStep) {
    Rig rig;
    // The step number is part of each sentence, so the first candidate of a request tells which
    // step it belongs to.
    for (int s = 1; s <= 5; ++s)
        rig.lookAhead.batches[s] = batchOf("", {"甲" + std::to_string(s), "乙" + std::to_string(s)});
    rig.ranker.script = {{std::vector<int>{0, 1}, 0.05}, {std::vector<int>{1, 0}, 0.05}, {std::vector<int>{0}, 0.05}};
    // The choice for two syllables is already known, so steps 1 and 2 need no ranking.
    SentenceHistory history{"", "abcdefghij", {{2, {"甲2"}}}, {}};
    auto outcome = runRerank(*rig.loop, history, plain({"甲5", "乙5"}), "abcdefghij", rig.lookAhead.function(), true,
                             rig.ranker.operation());
    ASSERT_TRUE(outcome.result);
    // Steps 3 and 4, then the whole input.
    ASSERT_EQ(rig.ranker.calls.size(), 3u);
    EXPECT_EQ(rig.ranker.calls[0].request.candidates[0], "甲3");
    EXPECT_EQ(rig.ranker.calls[1].request.candidates[0], "甲4");
    // Step 4 was answered with {1, 0}, which is kept in the history in that turned order.
    EXPECT_EQ(outcome.result->history.preferred.at(4), (std::vector<std::string>{"乙4", "甲4"}));
}

TEST(RankingHistory, slowLeadingStepsStopAtTheStepDeadline) {
    Rig rig;
    for (int s = 1; s <= 5; ++s) rig.lookAhead.batches[s] = batchOf("", {"甲", "乙"});
    // The first step takes 0.45 s: no further step starts, the final ranking still runs.
    rig.ranker.script = {{std::vector<int>{0, 1}, 0.45}, {std::vector<int>{1, 0}, 0.1}};
    auto outcome = runRerank(*rig.loop, {}, plain({"甲", "乙"}), "abcdefghij", rig.lookAhead.function(), true,
                             rig.ranker.operation());
    ASSERT_TRUE(outcome.result);
    // One call for the first step and one for the whole input; steps 2 to 4 are given up so that
    // the final ranking still gets its time.
    EXPECT_EQ(rig.ranker.calls.size(), 2u);
    EXPECT_EQ(outcome.result->history.preferred.count(2), 0u);
}

// With finals for three and four syllables of abcdefgh, ABCDEF matches because case is ignored and
// six letters make three syllables. The others fail one condition each: abcde is odd, abcdxf is
// not a leading part, abcd would need a final for two syllables, and abcdefghij is longer than the
// stored input.
TEST(RankingHistory, hasFinalNeedsAnEvenLeadingPartWithAStoredFinal) {
    SentenceHistory history{"", "abcdefgh", {}, {{3, {}}, {4, {}}}};
    struct Case {
        const char* raw;
        bool expected;
    } cases[] = {{"abcdefgh", true}, {"ABCDEF", true}, {"abcde", false},
                 {"abcdxf", false},  {"abcd", false},  {"abcdefghij", false}};
    for (const auto& c : cases) EXPECT_EQ(history.hasFinal(c.raw), c.expected) << c.raw;
}

// The same attempt is finished twice, before and after its task is cancelled: first it counts as
// completed, then as a cancelled skip. An attempt left at its defaults counts as stale. All three
// count as scheduled.
TEST(RankingHistory, attemptOfACancelledTaskReportsCancelled) {
    TempDir dir;
    auto clock = std::make_shared<platform::ManualClock>();
    RankingDiagnostics diagnostics(InputDiagnostics(dir.at("Diagnostics"), "1"), clock);
    SentenceRankingAttempt attempt{RankingDiagnostics::Completed{true}, 12.0};
    auto task = RankingCancellation::make();
    attempt.finish(task, diagnostics);
    task.cancel();
    attempt.finish(task, diagnostics);
    SentenceRankingAttempt{}.finish(RankingCancellation::make(), diagnostics);
    // Both calls must come before the file is read, so that it holds all three outcomes.
    diagnostics.flush();
    diagnostics.waitUntilIdle();
    auto file =
        nlohmann::json::parse(platform::readFileText(dir.at("Diagnostics") + "/" + RankingDiagnostics::fileName));
    EXPECT_EQ(file["scheduled"], 3);
    EXPECT_EQ(file["triggered"], 2);
    EXPECT_EQ(file["completed"], 1);
    EXPECT_EQ(file["skips"], (nlohmann::json{{"cancelled", 1}, {"stale", 1}}));
}

// Six letters whose candidates differ only in their last character: the whole-input look-ahead with the
// same head is ranked at once, without a leading step.
TEST(RankingHistory, sharedHeadRanksTheHeadBatchWithoutLeadingSteps) {
    Rig rig;
    rig.lookAhead.batches[2] = batchOf("abcd", {"今天", "金天"});
    // All three sentences share 今天 and differ in the last character, which is what makes the
    // leading step needless.
    rig.lookAhead.batches[3] = batchOf("abcdef", {"今天好", "今天号", "今天浩"});
    rig.ranker.script = {{std::vector<int>{1, 0, 2}, 0.1}};
    auto outcome = runRerank(*rig.loop, {}, plain({"今天好", "今天号"}), "abcdef", rig.lookAhead.function(), false,
                             rig.ranker.operation());
    ASSERT_TRUE(outcome.result);
    ASSERT_EQ(rig.ranker.calls.size(), 1u);
    EXPECT_EQ(rig.ranker.calls[0].request, SentenceRankingRequest::make("", rig.lookAhead.batches[3], false));
    // The two-syllable batch is there to be used, yet the look-ahead is never asked for it.
    ASSERT_EQ(rig.lookAhead.asked.size(), 1u);
    EXPECT_EQ(rig.lookAhead.asked[0].first, 3);
    EXPECT_EQ(outcome.result->batch, rig.lookAhead.batches[3]);
    EXPECT_TRUE(outcome.result->history.finals.count(3));

    // A look-ahead whose sentences have another head is not used that way: the leading step runs.
    Rig other;
    other.lookAhead.batches[2] = batchOf("abcd", {"今天", "金天"});
    // The caller's candidates still share 今天, but the batch mixes 今天 and 金天. The batch's own head
    // decides, so the two-syllable step is ranked first and two answers are needed.
    other.lookAhead.batches[3] = batchOf("abcdef", {"今天好", "金天号"});
    other.ranker.script = {{std::vector<int>{0, 1}, 0.1}, {std::vector<int>{0, 1}, 0.1}};
    auto stepped = runRerank(*other.loop, {}, plain({"今天好", "今天号"}), "abcdef", other.lookAhead.function(), false,
                             other.ranker.operation());
    ASSERT_TRUE(stepped.result);
    EXPECT_EQ(other.ranker.calls.size(), 2u);
    EXPECT_TRUE(other.ranker.calls[0].request.isPrefix);
}

TEST(RankingHistory, failingLookAheadOrRankerEndsInNoAnswer) {
    Rig rig;
    // An exception from the look-ahead is treated like an offer of nothing; it does not end the
    // ranking.
    SentenceLookAhead failing = [](int,
                                   const std::map<int, std::vector<std::string>>&) -> std::optional<SentenceBatch> {
        throw std::runtime_error("the engine went away");
    };
    rig.ranker.script = {{std::vector<int>{1, 0}, 0.1}};
    // Without batches the caller's own request is ranked.
    auto outcome =
        runRerank(*rig.loop, {}, plain({"今天天气", "金天天气"}), "abcdefgh", failing, false, rig.ranker.operation());
    ASSERT_TRUE(outcome.result);
    // No batch is reported, so the indices are to be read against the caller's candidates.
    EXPECT_FALSE(outcome.result->batch);

    // This ranker throws instead of replying. The call must still complete with an empty result,
    // and the exception must not escape through the loop.
    RankingOperation throwing = [](const SentenceRankingRequest&, RankingCancellation, RankingReply) {
        throw std::runtime_error("no model");
    };
    auto none = runRerank(*rig.loop, {}, plain({"你好", "拟好"}), "nihk", std::nullopt, false, throwing);
    EXPECT_TRUE(none.completed);
    EXPECT_FALSE(none.result);
}
