// Orders the candidates of one ranking request with the system's on-device language model. The model
// does not score: it sees the context and the candidates under letter labels and answers with the
// best label and an order of the others, which `parseSelection` turns into candidate indices with the
// personal weights mixed in. One model request runs at a time; a second call waits for the first.
// All work runs on the ranker's executor; `rank` may be called from any thread.
#pragma once

#include "PinloomCore/diagnostics/RankingDiagnostics.h"
#include "PinloomIME/ranking/SentenceHistory.h"
#include "PinloomIME/ranking/SentenceRankingRequest.h"
#include "PinloomIME/ranking/SentenceRankingSupport.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom {

class OnDeviceSentenceRanker : public std::enable_shared_from_this<OnDeviceSentenceRanker> {
public:
    static constexpr double busyPollSeconds = 0.015;
    static constexpr size_t maximumCandidates = 24;

    // The process's ranker, on its own serial queue, asking SystemLanguageModel::shared().
    static std::shared_ptr<OnDeviceSentenceRanker> shared();

    // `model` nullptr asks SystemLanguageModel::shared() at each request.
    OnDeviceSentenceRanker(std::shared_ptr<RankingExecutor> executor,
                           std::shared_ptr<SystemLanguageModel> model = nullptr,
                           RankingDiagnostics* diagnostics = nullptr);
    OnDeviceSentenceRanker(const OnDeviceSentenceRanker&) = delete;
    OnDeviceSentenceRanker& operator=(const OnDeviceSentenceRanker&) = delete;

    // Candidate indices best first, or nullopt on every failure; `reply` runs on the executor.
    void rank(const SentenceRankingRequest& request, RankingCancellation cancellation, RankingReply reply);

    // The indices an answer names, or nullopt when it breaks the label grammar or the coverage the
    // request needs.
    static RankingAnswer parseSelection(const std::string& choice, const std::string& order,
                                        const SentenceRankingRequest& request);
    // The instructions and the prompt sent for `request`.
    static SystemLanguageModel::Prompt prompt(const SentenceRankingRequest& request);

    // True while a model request is being prepared or awaited. Executor only.
    bool busy() const { return busy_; }

private:
    void waitThenRank(SentenceRankingRequest request, RankingCancellation cancellation, RankingReply reply);
    void send(const SentenceRankingRequest& request, const RankingCancellation& cancellation, RankingReply reply);
    std::shared_ptr<SystemLanguageModel> model() const;

    std::shared_ptr<RankingExecutor> executor_;
    std::shared_ptr<SystemLanguageModel> model_;
    RankingDiagnostics* diagnostics_;
    bool busy_ = false;
};

}  // namespace pinloom
