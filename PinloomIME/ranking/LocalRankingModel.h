// What the sentence ranker needs of the local model: the downloaded model file (whether it is there,
// its verification, and opening it) and the scorer that the opened file gives. The llama.cpp scorer
// and the model file's own checks implement these (`LlamaLocalRankingModel`); tests give fakes. The
// errors of the local ranking path (`RankingError`, `RankingCancelled`) are the model file's.
#pragma once

#include "PinloomIME/ranking/RankingTask.h"
#include "local-ranking/model/MacRankingAsset.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom {

class SentenceScorer {
public:
    virtual ~SentenceScorer() = default;
    // One score per candidate in candidate order (natural-log scale), or nullopt when the model cannot
    // score them or `cancellation` was set. Runs to its end on the calling thread.
    virtual std::optional<std::vector<double>> score(const std::string& context,
                                                     const std::vector<std::string>& candidates,
                                                     const RankingCancellation& cancellation) = 0;
};

class LocalRankingModel {
public:
    virtual ~LocalRankingModel() = default;
    // Whether a file exists where the model is installed.
    virtual bool fileExists() const = 0;
    // Checks the file once and gives the scorer over the very file that passed; nullptr when the
    // library cannot load it. Throws RankingError(invalidModel) for a file that is not the expected
    // one, RankingCancelled when cancelled during the check, platform::PlatformError when unreadable.
    virtual std::unique_ptr<SentenceScorer> open(const RankingCancellation& cancellation) const = 0;
    // Removes the installed file; throws platform::PlatformError when it cannot.
    virtual void remove() const = 0;
};

// No model is installed: the local path has nothing to rank with.
class NoLocalRankingModel final : public LocalRankingModel {
public:
    bool fileExists() const override { return false; }
    std::unique_ptr<SentenceScorer> open(const RankingCancellation&) const override {
        throw RankingError(RankingError::Case::invalidModel);
    }
    void remove() const override {}
};

}  // namespace pinloom
