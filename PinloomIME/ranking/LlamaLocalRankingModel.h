// The local model as the sentence ranker reaches it: the downloaded model file with its checks, and
// the llama.cpp scorer over the very file that passed them. Used by the shared ranker; any thread the
// ranker's executor runs on.
#pragma once

#include "PinloomIME/ranking/LocalRankingModel.h"
#include "local-ranking/model/MacRankingAsset.h"

namespace pinloom {

class LlamaLocalRankingModel final : public LocalRankingModel {
public:
    explicit LlamaLocalRankingModel(MacRankingAsset asset) : asset_(std::move(asset)) {}

    bool fileExists() const override;
    // Hashes the file once, cancellably, and loads it through the descriptor that was checked, so a
    // file replaced after the check is never the one loaded.
    std::unique_ptr<SentenceScorer> open(const RankingCancellation& cancellation) const override;
    void remove() const override { asset_.removeFile(); }

private:
    MacRankingAsset asset_;
};

}  // namespace pinloom
