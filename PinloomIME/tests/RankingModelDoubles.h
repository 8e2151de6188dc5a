// A local model file for the ranking settings tests: whether it is there, opens and can be removed
// is set by the test; the scorer it opens never has an answer.
#pragma once

#include "PinloomIME/ranking/LocalRankingModel.h"
#include "platform/PlatformError.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::testing {

struct NoScores final : SentenceScorer {
    std::optional<std::vector<double>> score(const std::string&, const std::vector<std::string>&,
                                             const RankingCancellation&) override {
        return std::nullopt;
    }
};

struct ScriptedModelFile final : LocalRankingModel {
    bool exists = false;
    bool removable = true;
    bool opens = false;
    bool fileExists() const override { return exists; }
    std::unique_ptr<SentenceScorer> open(const RankingCancellation&) const override {
        return opens ? std::make_unique<NoScores>() : nullptr;
    }
    void remove() const override {
        if (!removable) throw platform::PlatformError("cannot remove the model: Permission denied");
        const_cast<ScriptedModelFile*>(this)->exists = false;
    }
};

}  // namespace pinloom::testing
