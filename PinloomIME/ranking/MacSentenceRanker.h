// The one entry point through which the input method re-ranks sentence candidates. Each request goes
// to the system's on-device model when it is available, else to the local model, which is verified
// and loaded on first need, kept while in use and unloaded 90 s after the last local ranking. The
// local model's scores become an order with `order`, which mixes in the personal weights.
// Public operations may be called from any thread; they run one at a time on the ranker's executor.
#pragma once

#include "PinloomCore/diagnostics/RankingDiagnostics.h"
#include "PinloomIME/ranking/LocalRankingModel.h"
#include "PinloomIME/ranking/OnDeviceSentenceRanker.h"
#include "PinloomIME/ranking/SentenceHistory.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom {

class MacSentenceRanker : public std::enable_shared_from_this<MacSentenceRanker> {
public:
    static constexpr double idleDelaySeconds = 90;
    static constexpr double keepFirstMarginWithContext = 0.04879016416943205;  // ln 1.05
    static constexpr double keepFirstMarginWithoutContext = 0.1823215567939546;  // ln 1.2
    static constexpr double pruningDistance = 2.995732273553991;  // ln 20

    struct Dependencies {
        std::shared_ptr<RankingExecutor> executor;
        std::shared_ptr<OnDeviceSentenceRanker> onDevice;
        std::shared_ptr<LocalRankingModel> localModel;
        RankingDiagnostics* diagnostics = nullptr;  // nullptr: RankingDiagnostics::shared()
    };

    // The process's ranker on its own serial queue; until a local model is installed with
    // setLocalModel() it has none.
    static std::shared_ptr<MacSentenceRanker> shared();

    explicit MacSentenceRanker(Dependencies dependencies);
    MacSentenceRanker(const MacSentenceRanker&) = delete;
    MacSentenceRanker& operator=(const MacSentenceRanker&) = delete;

    // Indices into the request's candidates, best first, at most its result limit; nullopt when no
    // model could rank. `reply` runs on the executor of whichever ranker answered.
    void rank(const SentenceRankingRequest& request, RankingCancellation cancellation, RankingReply reply);
    // Loads the local model when allowed; a failure is remembered and published, never returned.
    void load(RankingCancellation cancellation = RankingCancellation::make(), std::function<void()> done = {});
    // Drops the local model and the memory of a failed load.
    void unload(std::function<void()> done = {});

    // Receives a load failure's user-readable text (the settings show it); called on the executor.
    void setLoadFailureHandler(std::function<void(const std::string&)> handler);
    void setLocalModel(std::shared_ptr<LocalRankingModel> model);

    // The order of the candidates for the local model's scores; nullopt for a score count that does
    // not match, no candidates, or a total that is not finite. No side effects.
    static RankingAnswer order(const std::vector<double>& scores, const SentenceRankingRequest& request);

    // Executor only; for tests and the settings.
    bool isLoaded() const { return model_ != nullptr; }
    bool hasFailed() const { return failed_; }

private:
    void unloadNow();
    void scheduleIdleUnload();
    void loadNow(const RankingCancellation& cancellation);
    RankingDiagnostics& diagnostics() const;

    Dependencies dependencies_;
    std::function<void(const std::string&)> onLoadFailure_;
    std::unique_ptr<SentenceScorer> model_;
    RankingExecutor::Cancel idleTask_;
    bool failed_ = false;
};

}  // namespace pinloom
