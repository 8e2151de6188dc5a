/*
 * Answers ranking requests through a ranker set from outside, or at once with no answer when none
 * is set, and creates the main-loop executor on first use.
 */
#include "PinloomIME/controller/SentenceRankingService.h"

namespace pinloom {

void ScriptedSentenceRanking::rankSentence(const SentenceRankingRequest& request, RankingCancellation cancellation,
                                           RankingReply reply) {
    if (!ranker) return reply(std::nullopt);
    ranker(request, std::move(cancellation), std::move(reply));
}

std::shared_ptr<RankingExecutor> ScriptedSentenceRanking::rankingExecutor() {
    if (!executor_) executor_ = RankingExecutor::on(loop_);
    return executor_;
}

}  // namespace pinloom
