// What the controllers' sentence re-ranking reaches: the ranking revision, the ranker and its
// preload, where the ranking steps run, what the machine supports, whether the local model is there,
// and the ranking diagnostics. The desktop host's is the runtime's ranking settings, ranker and
// diagnostics over a queue of the controllers' own (`RuntimeSentenceRanking`); the terminal
// simulator's plays them as a test or script sets them (`ScriptedSentenceRanking`), which the
// controller tests use as well.
#pragma once

#include "PinloomCore/diagnostics/RankingDiagnostics.h"
#include "PinloomIME/ranking/RankingTask.h"
#include "PinloomIME/ranking/SentenceHistory.h"
#include "PinloomIME/ranking/SentenceRankingSupport.h"
#include "platform/MainLoop.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pinloom {

class SentenceRankingService {
public:
    virtual ~SentenceRankingService() = default;
    // The ranking revision while sentence re-ranking is on; none while it is off. Main thread.
    virtual std::optional<int> rankingRevision() const = 0;
    // Asks the sentence ranker; `reply` may come on any thread.
    virtual void rankSentence(const SentenceRankingRequest& request, RankingCancellation cancellation,
                              RankingReply reply) = 0;
    // Loads the local ranking model ahead of its first use. Main thread.
    virtual void preloadSentenceRanker() = 0;
    // Where the sentence history's ranking steps run.
    virtual std::shared_ptr<RankingExecutor> rankingExecutor() = 0;
    virtual SentenceRankingSupport rankingSupport() const = 0;
    virtual bool localRankingModelExists() const = 0;
    // The ranking diagnostics: a skip before any run, and the one outcome of each run.
    virtual void recordRankingSkip(RankingSkip reason) = 0;
    virtual void recordRankingOutcome(const RankingDiagnostics::Outcome& outcome, bool triggered) = 0;
};

// Ranking as a test or the simulator plays it: off until `revision` is set; without a ranker no
// ranking has an answer; the steps run on the main loop; diagnostics are kept in order.
class ScriptedSentenceRanking final : public SentenceRankingService {
public:
    explicit ScriptedSentenceRanking(platform::MainLoop& loop) : loop_(loop) {}

    std::optional<int> rankingRevision() const override { return revision; }
    void rankSentence(const SentenceRankingRequest& request, RankingCancellation cancellation,
                      RankingReply reply) override;
    void preloadSentenceRanker() override { ++preloads; }
    std::shared_ptr<RankingExecutor> rankingExecutor() override;
    SentenceRankingSupport rankingSupport() const override { return support; }
    bool localRankingModelExists() const override { return localModelFile; }
    void recordRankingSkip(RankingSkip reason) override { rankingSkips.push_back(reason); }
    void recordRankingOutcome(const RankingDiagnostics::Outcome& outcome, bool triggered) override {
        rankingOutcomes.emplace_back(outcome, triggered);
    }

    std::optional<int> revision;
    RankingOperation ranker;
    SentenceRankingSupport support = SentenceRankingSupport::unavailable;
    bool localModelFile = false;
    int preloads = 0;
    std::vector<RankingSkip> rankingSkips;
    std::vector<std::pair<RankingDiagnostics::Outcome, bool>> rankingOutcomes;

private:
    platform::MainLoop& loop_;
    std::shared_ptr<RankingExecutor> executor_;
};

}  // namespace pinloom
