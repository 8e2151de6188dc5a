/*
 * Exercises sentence re-ranking by a system language model and by a local scorer, with both models
 * scripted and time kept by a virtual clock. A test builds a rig, sets the fields of the fake
 * models, hands in a request and moves the loop until the reply comes, then reads the counters to
 * see which model was asked. The system model sits in a process-wide place, so a test that wants
 * one installs it for its own scope and the others run without. The functions that parse an answer
 * or order scores are called directly, with tables and random text.
 */
#include "PinloomIME/ranking/MacSentenceRanker.h"
#include "PinloomIME/ranking/OnDeviceSentenceRanker.h"
#include "PinloomIME/tests/RankingTestSupport.h"
#include "platform/tests/TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

SentenceRankingRequest request(std::vector<std::string> candidates, bool isCategory = false, bool isPrefix = false,
                               std::vector<double> weights = {}, std::string context = "") {
    if (weights.empty()) weights.assign(candidates.size(), 0.0);
    return {std::move(context), std::move(candidates), std::move(weights), isCategory, isPrefix};
}

// A system model whose availability and answers the test sets; answers come after `delay` on the loop.
struct ScriptedSystemModel final : SystemLanguageModel {
    platform::MainLoop& loop;
    bool hasModel = true;
    Availability state = Availability::available;
    bool chinese = true;
    std::optional<Selection> answer = Selection{"A", "B"};
    double delay = 0.1;
    std::vector<Prompt> prompts;
    int running = 0;
    int mostRunning = 0;

    explicit ScriptedSystemModel(platform::MainLoop& loop) : loop(loop) {}
    bool systemHasModel() const override { return hasModel; }
    Availability availability() const override { return state; }
    bool supportsLocale(std::string_view id) const override { return chinese && id == "zh-Hans"; }
    // The cancellation is ignored, so a request once made runs its full delay. It is recorded on
    // asking, which makes the size of prompts the number of requests made.
    void respond(const Prompt& prompt, const RankingCancellation&, Reply reply) override {
        prompts.push_back(prompt);
        mostRunning = std::max(mostRunning, ++running);
        loop.postAfter(delay, [this, reply] {
            --running;
            reply(answer);
        });
    }
};

// Puts the scripted model in the shared place for one scope. The destructor clears that place
// instead of restoring an earlier model, so two of these must not overlap.
struct InstalledModel {
    std::shared_ptr<ScriptedSystemModel> model;
    explicit InstalledModel(platform::MainLoop& loop) : model(std::make_shared<ScriptedSystemModel>(loop)) {
        SystemLanguageModel::setShared(model);
    }
    ~InstalledModel() { SystemLanguageModel::setShared(nullptr); }
};

struct FakeScorer final : SentenceScorer {
    std::optional<std::vector<double>> scores;
    // Points at the counter of the file that opened this scorer, so the count survives when the
    // ranker drops the scorer.
    int* calls;
    std::optional<std::vector<double>> score(const std::string&, const std::vector<std::string>&,
                                             const RankingCancellation&) override {
        ++*calls;
        return scores;
    }
};

struct FakeModelFile final : LocalRankingModel {
    bool exists = true;
    // There are two ways to fail: without valid the open throws invalidModel, without loads it
    // returns null. The ranker publishes a different text for each.
    bool valid = true;
    bool loads = true;
    std::optional<std::vector<double>> scores = std::vector<double>{-10.0, -9.0};
    mutable int verifications = 0;
    mutable int scoreCalls = 0;
    bool fileExists() const override { return exists; }
    std::unique_ptr<SentenceScorer> open(const RankingCancellation&) const override {
        ++verifications;
        if (!valid) throw RankingError(RankingError::Case::invalidModel);
        if (!loads) return nullptr;
        auto scorer = std::make_unique<FakeScorer>();
        scorer->scores = scores;
        scorer->calls = &scoreCalls;
        return scorer;
    }
    void remove() const override {}
};

// Members are built in the order written and destroyed in reverse: the diagnostics need the folder
// and the clock, and the two rankers need the loop and the diagnostics. Moving a ranker up would
// hand it something not yet built.
struct RankerRig {
    TempDir dir;
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    RankingDiagnostics diagnostics{InputDiagnostics(dir.at("Diagnostics"), "1"), loop->clock()};
    std::shared_ptr<FakeModelFile> file = std::make_shared<FakeModelFile>();
    std::shared_ptr<OnDeviceSentenceRanker> onDevice =
        std::make_shared<OnDeviceSentenceRanker>(RankingExecutor::on(*loop), nullptr, &diagnostics);
    std::shared_ptr<MacSentenceRanker> ranker = std::make_shared<MacSentenceRanker>(
        MacSentenceRanker::Dependencies{RankingExecutor::on(*loop), onDevice, file, &diagnostics});

    // The ranker's answer once the loop has run (at most 2 s of virtual time).
    RankingAnswer rank(const SentenceRankingRequest& r, RankingCancellation token = RankingCancellation::make()) {
        // A flag of its own, because an empty answer is a valid reply and cannot show whether one
        // came.
        bool answered = false;
        RankingAnswer answer;
        ranker->rank(r, token, [&](RankingAnswer a) {
            answered = true;
            answer = std::move(a);
        });
        loop->runUntilIdle();
        // Work already due has run by now without moving the clock. Steps of 0.01 s then stop at
        // the reply, so the idle time counted by the unload test starts no more than one step
        // after it.
        for (int i = 0; i < 200 && !answered; ++i) loop->advance(0.01);
        EXPECT_TRUE(answered);
        return answer;
    }
};

}  // namespace

TEST(RankerOnDevice, parseSelectionFollowsTheLabelGrammarAndTheWeights) {
    // Letters name candidates by position, so A is 0 and D is 3. For the choice C with the order
    // A|B|D the result is 2, followed by 0, 1 and 3.
    const auto four = request({"你好", "拟好", "你号", "泥好"}, true);
    struct Case {
        const char* name;
        // The weights in the request can overrule the model's choice: ln 1.08 is about 0.077, so
        // 0.1 on A puts 0 ahead of the chosen 2.
        SentenceRankingRequest request;
        // Bars split the order into at most three groups. With the choice B, the order |A|C has an
        // empty first group, A in the second and C in the third, which long sentences drop,
        // leaving 1 and 0.
        std::string choice, order;
        // No value means the whole answer is thrown away: one bad letter spoils the valid ones
        // beside it. A prefix with too many letters is cut instead, so B with A|C|D ends as 1, 0,
        // 2.
        RankingAnswer expected;
    } cases[] = {
        {"category, three groups", four, "C", "A|B|D", std::vector<int>{2, 0, 1, 3}},
        {"whitespace ignored", four, "C", " A | B D ", std::vector<int>{2, 0, 1, 3}},
        {"a weight above ln 1.08 moves A before C",
         request({"你好", "拟好", "你号", "泥好"}, true, false, {0.1, 0, 0, 0}), "C", "A|B|D",
         std::vector<int>{0, 2, 1, 3}},
        {"three bars", four, "C", "A|B|D|", std::nullopt},
        {"lowercase letter", four, "C", "a|B|D", std::nullopt},
        {"beyond the labels", four, "C", "A|B|E", std::nullopt},
        {"repeated letter", four, "C", "A|B|A", std::nullopt},
        {"repeats the choice", four, "C", "C|A|B|D", std::nullopt},
        {"choice not a label", four, "c", "A|B|D", std::nullopt},
        {"a full order misses one", four, "C", "A|B", std::nullopt},
        {"a prefix misses one", request({"你好", "拟好", "你号"}, false, true), "A", "B", std::nullopt},
        {"a prefix stops at three", request({"你好", "拟好", "你号", "泥好"}, false, true), "B", "A|C|D",
         std::vector<int>{1, 0, 2}},
        {"five characters accept a bare choice", request({"今天天气好", "金天天气好", "今天添气好"}), "B", "",
         std::vector<int>{1}},
        {"long sentences leave the third group out", request({"今天天气好", "金天天气好", "今天添气好"}), "B", "|A|C",
         std::vector<int>{1, 0}},
        {"non-finite weight", request({"你好", "拟好"}, true, false, {NAN, 0}), "A", "B", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OnDeviceSentenceRanker::parseSelection(c.choice, c.order, c.request), c.expected) << c.name;
}

TEST(RankerOnDevice, promptLabelsTheCandidates) {
    auto prompt = OnDeviceSentenceRanker::prompt(request({"你好", "拟好"}, false, false, {}, "上文"));
    EXPECT_EQ(prompt.prompt, "上文\n上文\n候选\nA. 你好\nB. 拟好");
    EXPECT_EQ(prompt.labels, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(prompt.maximumResponseTokens, 34);
}

TEST(RankerOnDevice, answersOneRequestAtATimeAndNothingWhenUnavailable) {
    RankerRig rig;
    InstalledModel system(*rig.loop);
    std::vector<RankingAnswer> answers;
    auto r = request({"你好", "拟好"});
    rig.onDevice->rank(r, RankingCancellation::make(), [&](RankingAnswer a) { answers.push_back(a); });
    rig.onDevice->rank(r, RankingCancellation::make(), [&](RankingAnswer a) { answers.push_back(a); });
    rig.loop->advance(0.5);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (std::vector<int>{0, 1}));
    EXPECT_EQ(system.model->prompts.size(), 2u);
    EXPECT_EQ(system.model->mostRunning, 1);
    EXPECT_FALSE(rig.onDevice->busy());

    // A waiting call that is cancelled ends without a request.
    auto cancelled = RankingCancellation::make();
    // The outer optional tells whether a reply came, the inner one whether it held a ranking. So
    // waiting set but empty means it ended with nothing, while running unset means it is still
    // open.
    std::optional<RankingAnswer> running, waiting;
    rig.onDevice->rank(r, RankingCancellation::make(), [&](RankingAnswer a) { running = a; });
    rig.onDevice->rank(r, cancelled, [&](RankingAnswer a) { waiting = a; });
    rig.loop->advance(0.03);
    cancelled.cancel();
    // This makes 0.05 s in all, and the first request is due only after 0.1 s. The waiting call
    // must therefore have ended through the cancellation and not because its turn came.
    rig.loop->advance(0.02);
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(*waiting);
    EXPECT_FALSE(running);
    rig.loop->advance(0.5);
    ASSERT_TRUE(running);
    EXPECT_TRUE(*running);
    EXPECT_EQ(system.model->prompts.size(), 3u);

    // Too many candidates, an unavailable model: nothing is asked and nothing stays busy.
    std::vector<std::string> many(25, "你好");
    rig.onDevice->rank(request(many), RankingCancellation::make(), [&](RankingAnswer a) { answers.push_back(a); });
    system.model->state = SystemLanguageModel::Availability::modelNotReady;
    rig.onDevice->rank(r, RankingCancellation::make(), [&](RankingAnswer a) { answers.push_back(a); });
    rig.loop->advance(0.5);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_FALSE(answers[2]);
    EXPECT_FALSE(answers[3]);
    EXPECT_EQ(system.model->prompts.size(), 3u);
    EXPECT_FALSE(rig.onDevice->busy());
}

TEST(RankerService, orderMixesWeightsKeepsTheFirstAndPrunes) {
    struct Case {
        const char* name;
        // Higher scores are better. -9.9 leads -10 by 0.1, too little to displace the first
        // candidate on its own, but enough with a weight of 0.5 on the second or a context holding
        // a letter. In the pruning row -5 lies 4 below the best, -1, and is dropped while -2
        // stays.
        std::vector<double> scores;
        SentenceRankingRequest request;
        // A score that is not finite, or fewer scores than candidates, gives no order at all
        // rather than a partial one.
        RankingAnswer expected;
    } cases[] = {
        {"a small lead keeps the first", {-10.0, -9.9}, request({"你好", "拟好"}), std::vector<int>{0, 1}},
        {"a clear lead moves up",
         {-10.0, -9.9},
         request({"你好", "拟好"}, false, false, {0, 0.5}),
         std::vector<int>{1, 0}},
        {"context with a letter narrows the margin",
         {-10.0, -9.9},
         request({"你好", "拟好"}, false, false, {}, "ok"),
         std::vector<int>{1, 0}},
        {"equal totals keep their order", {-3, -3, -3}, request({"你好", "拟好", "你号"}), std::vector<int>{0, 1, 2}},
        {"far below the best is pruned",
         {-1, -2, -5},
         request({"今天天气", "金天天气", "今天添气"}),
         std::vector<int>{0, 1}},
        {"a prefix keeps three",
         {-1, -2, -3, -4},
         request({"你好", "拟好", "你号", "泥好"}, true, true),
         std::vector<int>{0, 1, 2}},
        {"NaN", {NAN, -1}, request({"你好", "拟好"}), std::nullopt},
        {"infinity", {-1, -INFINITY}, request({"你好", "拟好"}), std::nullopt},
        {"too few scores", {-1, -2, -3}, request({"你好", "拟好", "你号", "泥好"}), std::nullopt},
        {"no candidates", {}, request({}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MacSentenceRanker::order(c.scores, c.request), c.expected) << c.name;
}

TEST(RankerService, localModelLoadsOnDemandAndUnloadsWhenIdle) {
    RankerRig rig;
    auto answer = rig.rank(request({"你好", "拟好"}, false, false, {0, 0.5}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (std::vector<int>{1, 0}));
    EXPECT_TRUE(rig.ranker->isLoaded());
    EXPECT_EQ(rig.file->verifications, 1);
    rig.loop->advance(80);
    rig.rank(request({"你好", "拟好"}));
    EXPECT_EQ(rig.file->verifications, 1) << "loaded once";
    // 90 s after the last local ranking the model goes.
    rig.loop->advance(89);
    // The second ranking restarted the count: this is 89 s after it but about 169 s after the
    // first, which alone would have let the model go.
    EXPECT_TRUE(rig.ranker->isLoaded());
    rig.loop->advance(1.5);
    EXPECT_FALSE(rig.ranker->isLoaded());
}

TEST(RankerService, aFailedLoadIsRememberedUntilUnload) {
    RankerRig rig;
    rig.file->valid = false;
    std::vector<std::string> published;
    rig.ranker->setLoadFailureHandler([&](const std::string& text) { published.push_back(text); });
    EXPECT_EQ(rig.rank(request({"你好", "拟好"})), RankingAnswer{});
    EXPECT_EQ(rig.rank(request({"你好", "拟好"})), RankingAnswer{});
    // Two rankings but one opening: the second met the remembered failure and did not open the
    // file again.
    EXPECT_EQ(rig.file->verifications, 1);
    EXPECT_TRUE(rig.ranker->hasFailed());
    EXPECT_EQ(published, (std::vector<std::string>{"模型校验失败，请重新下载"}));

    rig.file->valid = true;
    rig.file->loads = false;
    // Clears the remembered failure, so the load below opens the file again; this time null comes
    // back and the other text is published.
    rig.ranker->unload();
    rig.ranker->load();
    rig.loop->runUntilIdle();
    EXPECT_EQ(published.back(), "无法加载模型，已保留普通候选排序");

    // A missing file is no failure: nothing is recorded and nothing answers.
    rig.ranker->unload();
    rig.file->exists = false;
    EXPECT_EQ(rig.rank(request({"你好", "拟好"})), RankingAnswer{});
    EXPECT_FALSE(rig.ranker->hasFailed());
    EXPECT_EQ(published.size(), 2u);
}

TEST(RankerService, systemModelAnswersAndFreesTheLocalOne) {
    RankerRig rig;
    rig.rank(request({"你好", "拟好"}));
    ASSERT_TRUE(rig.ranker->isLoaded());
    InstalledModel system(*rig.loop);
    system.model->answer = SystemLanguageModel::Selection{"B", "A"};
    auto answer = rig.rank(request({"你好", "拟好"}, true));
    EXPECT_EQ(answer, RankingAnswer(std::vector<int>{1, 0}));
    EXPECT_FALSE(rig.ranker->isLoaded());
    // Still the one call from before the system model was installed. The count is what shows who
    // answered, since the local scores -10 and -9 also favour the second candidate.
    EXPECT_EQ(rig.file->scoreCalls, 1);
}

TEST(RankerService, cancellationBeforeTheModelAnswersNothing) {
    RankerRig rig;
    auto token = RankingCancellation::make();
    token.cancel();
    EXPECT_EQ(rig.rank(request({"你好", "拟好"}), token), RankingAnswer{});
    EXPECT_EQ(rig.file->scoreCalls, 0);
}

// Without a system model and without a model file the engine's order stands: re-ranking ends in
// nothing, and the bar keeps what the engine ranked.
TEST(RankerService, withoutAnyRankerTheEngineOrderStands) {
    RankerRig rig;
    rig.file->exists = false;
    EXPECT_EQ(currentSentenceRankingSupport(), SentenceRankingSupport::unavailable);
    bool completed = false;
    SentenceHistory{}.rerank(
        request({"你好", "拟好"}), "nihk", std::nullopt, false,
        [&](const SentenceRankingRequest& r, RankingCancellation t, RankingReply reply) {
            rig.ranker->rank(r, t, reply);
        },
        RankingExecutor::on(*rig.loop), RankingCancellation::make(),
        [&](std::optional<SentenceHistory::Result> result) {
            completed = true;
            EXPECT_FALSE(result);
        });
    // The clock is not moved, so a reply that waited for a timer would leave completed false.
    rig.loop->runUntilIdle();
    EXPECT_TRUE(completed) << "no model answers at once, without waiting for the deadline";
    EXPECT_EQ(rig.file->scoreCalls, 0);
}

// The model's answer is outside input: whatever it says, the parse gives valid distinct indices or
// nothing.
TEST(RankerOnDevice, arbitraryAnswersNeverBreakTheParse) {
    std::mt19937 random(36);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZab| \t\n|||";
    for (int round = 0; round < 20000; ++round) {
        size_t n = random() % 27;
        std::vector<std::string> candidates;
        // Lengths of 3 to 18 bytes lie both below and above the five-character sentences of the
        // table, and n runs from 0, an empty request, to 26, one candidate for each letter.
        for (size_t i = 0; i < n; ++i) candidates.push_back(std::string(3 * (1 + random() % 6), 'x'));
        auto r = request(candidates, random() % 2, random() % 2);
        auto text = [&] {
            std::string s;
            for (size_t i = random() % 12; i > 0; --i) s += alphabet[random() % alphabet.size()];
            if (random() % 8 == 0) s += "\xE4\xBD";  // a cut UTF-8 sequence
            return s;
        };
        auto answer = OnDeviceSentenceRanker::parseSelection(text(), text(), r);
        if (!answer) continue;
        EXPECT_LE(answer->size(), r.resultLimit());
        // The set drops repeats, so equal sizes mean distinct indices.
        std::set<int> seen(answer->begin(), answer->end());
        EXPECT_EQ(seen.size(), answer->size());
        for (int i : *answer) EXPECT_TRUE(i >= 0 && static_cast<size_t>(i) < n);
    }
}
