/*
 * Connects the controllers' sentence ranking to the runtime's settings, ranker and model location.
 * A revision is reported only while ranking is switched on, and requests pass unchanged to the
 * runtime's ranker. The executor for the controllers' ranking steps is made here on first use,
 * while skips and outcomes go to the shared diagnostics.
 */
#include "PinloomIME/runtime/RuntimeSentenceRanking.h"

#include "PinloomIME/ranking/MacRankingSettings.h"
#include "PinloomIME/ranking/MacSentenceRanker.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "local-ranking/model/MacRankingAsset.h"

#include <filesystem>

namespace pinloom {

std::optional<int> RuntimeSentenceRanking::rankingRevision() const {
    const auto& settings = runtime_.rankingSettings();
    // No value means switched off, so a caller can tell that from any revision number.
    if (!settings->enabled()) return std::nullopt;
    return settings->revision();
}

void RuntimeSentenceRanking::rankSentence(const SentenceRankingRequest& request, RankingCancellation cancellation,
                                          RankingReply reply) {
    runtime_.sentenceRanker()->rank(request, std::move(cancellation), std::move(reply));
}

void RuntimeSentenceRanking::preloadSentenceRanker() {
    // The settings first: they hear a failure of this very load.
    runtime_.rankingSettings();
    runtime_.sentenceRanker()->load();
}

// The first call creates the queue, then the executor that runs on it; later calls return the same
// executor. The check takes no lock, which is why this belongs to the main thread.
std::shared_ptr<RankingExecutor> RuntimeSentenceRanking::rankingExecutor() {
    if (!executor_) {
        queue_ = std::make_unique<platform::SerialQueue>("mereloft.pinloom.controller-ranking");
        executor_ = RankingExecutor::on(*queue_);
    }
    return executor_;
}

SentenceRankingSupport RuntimeSentenceRanking::rankingSupport() const { return currentSentenceRankingSupport(); }

bool RuntimeSentenceRanking::localRankingModelExists() const {
    std::error_code error;
    const auto asset = MacRankingAsset::defaultAsset(runtime_.sharedLocations().baseDirectory());
    // With `error` passed, a path that cannot be examined counts as no model instead of throwing.
    return std::filesystem::exists(asset.file, error);
}

void RuntimeSentenceRanking::recordRankingSkip(RankingSkip reason) { RankingDiagnostics::shared().skip(reason); }

void RuntimeSentenceRanking::recordRankingOutcome(const RankingDiagnostics::Outcome& outcome, bool triggered) {
    RankingDiagnostics::shared().finish(outcome, triggered);
}

}  // namespace pinloom
