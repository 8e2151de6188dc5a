// Scripted rankers and look-aheads for the sentence re-ranking tests, all on a deterministic main
// loop so deadlines are crossed by advancing its virtual clock.
#pragma once

#include "PinloomIME/ranking/SentenceHistory.h"
#include "platform/MainLoop.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::testing {

// Answers each request with the next scripted answer after its delay; with no script left it never
// answers. Records every request and whether its token was cancelled.
struct ScriptedRanker {
    struct Step {
        RankingAnswer answer;
        double delay = 0.1;
    };
    struct Call {
        SentenceRankingRequest request;
        RankingCancellation token;
    };

    platform::MainLoop& loop;
    std::deque<Step> script;
    std::vector<Call> calls;

    explicit ScriptedRanker(platform::MainLoop& loop) : loop(loop) {}

    RankingOperation operation() {
        return [this](const SentenceRankingRequest& request, RankingCancellation token, RankingReply reply) {
            calls.push_back({request, token});
            if (script.empty()) return;
            auto step = script.front();
            script.pop_front();
            loop.postAfter(step.delay, [reply, step, token] {
                if (!token.isCancelled()) reply(step.answer);
            });
        };
    }
};

inline CandidateItem item(std::string id, std::string text) {
    CandidateItem c;
    c.id = std::move(id);
    c.text = std::move(text);
    return c;
}

inline SentenceBatch batchOf(std::string raw, const std::vector<std::string>& texts,
                             std::map<std::string, double> weights = {}) {
    SentenceBatch batch;
    batch.raw = std::move(raw);
    for (size_t i = 0; i < texts.size(); ++i) batch.choices.push_back(item("s" + std::to_string(i), texts[i]));
    batch.weights = std::move(weights);
    return batch;
}

// A look-ahead that answers from a table by syllable count and records what it was asked.
struct ScriptedLookAhead {
    std::map<int, SentenceBatch> batches;
    std::vector<std::pair<int, std::map<int, std::vector<std::string>>>> asked;

    SentenceLookAhead function() {
        return [this](int syllables,
                      const std::map<int, std::vector<std::string>>& preferred) -> std::optional<SentenceBatch> {
            asked.emplace_back(syllables, preferred);
            auto found = batches.find(syllables);
            if (found == batches.end()) return std::nullopt;
            return found->second;
        };
    }
};

// Runs one rerank to its end on the loop, advancing virtual time until it completes (at most 5 s).
struct RerankOutcome {
    bool completed = false;
    std::optional<SentenceHistory::Result> result;
    double finishedAt = 0;
};

inline RerankOutcome runRerank(platform::MainLoop& loop, const SentenceHistory& history,
                               const SentenceRankingRequest& request, const std::string& raw,
                               std::optional<SentenceLookAhead> lookAhead, bool stepwise, RankingOperation rank,
                               RankingCancellation task = RankingCancellation::make()) {
    auto outcome = std::make_shared<RerankOutcome>();
    history.rerank(request, raw, std::move(lookAhead), stepwise, std::move(rank), RankingExecutor::on(loop), task,
                   [outcome, &loop](std::optional<SentenceHistory::Result> result) {
                       outcome->completed = true;
                       outcome->result = std::move(result);
                       outcome->finishedAt = loop.now();
                   });
    loop.runUntilIdle();
    for (int i = 0; i < 500 && !outcome->completed; ++i) loop.advance(0.01);
    return *outcome;
}

}  // namespace pinloom::testing
