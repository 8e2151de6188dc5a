// Sentence re-ranking as the controllers reach it in the running input method: the runtime's
// ranking settings (switch and revision), its ranker, the machine's support, the local model's file,
// and the shared ranking diagnostics; the ranking steps run on a queue of the controllers' own.
// Main thread only, except `rankSentence`.
#pragma once

#include "PinloomIME/controller/SentenceRankingService.h"
#include "platform/SerialQueue.h"

#include <memory>

namespace pinloom {

class PinloomIMKitRuntime;

class RuntimeSentenceRanking final : public SentenceRankingService {
public:
    explicit RuntimeSentenceRanking(PinloomIMKitRuntime& runtime) : runtime_(runtime) {}

    // The runtime's ranking settings' revision while their switch is on.
    std::optional<int> rankingRevision() const override;
    void rankSentence(const SentenceRankingRequest& request, RankingCancellation cancellation,
                      RankingReply reply) override;
    void preloadSentenceRanker() override;
    std::shared_ptr<RankingExecutor> rankingExecutor() override;
    SentenceRankingSupport rankingSupport() const override;
    bool localRankingModelExists() const override;
    void recordRankingSkip(RankingSkip reason) override;
    void recordRankingOutcome(const RankingDiagnostics::Outcome& outcome, bool triggered) override;

private:
    PinloomIMKitRuntime& runtime_;
    // Last: its thread ends before anything its work reaches goes.
    std::unique_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<RankingExecutor> executor_;
};

}  // namespace pinloom
