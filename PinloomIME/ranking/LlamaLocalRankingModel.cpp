/*
 * Connects the local ranking interfaces to a llama.cpp sentence model. Opening first verifies the
 * asset, then builds the model from the verified path and hands it to a scorer that owns it. The
 * ranking's cancellation reaches both the check and the scoring as a stop token.
 */
#include "PinloomIME/ranking/LlamaLocalRankingModel.h"

#include "local-ranking/scorer/ChineseSentenceModel.h"
#include "platform/Log.h"

#include <stop_token>
#include <sys/stat.h>

namespace pinloom {

namespace {

// A stop token that is requested when the ranking is cancelled.
std::stop_token stopTokenFor(const RankingCancellation& cancellation) {
    std::stop_source source;
    // The callback keeps its own copy of the source, so the stop state outlives this function and
    // a later cancel still reaches the token.
    cancellation.onCancel([source]() mutable { source.request_stop(); });
    return source.get_token();
}

class LlamaSentenceScorer final : public SentenceScorer {
public:
    explicit LlamaSentenceScorer(std::unique_ptr<ChineseSentenceModel> model) : model_(std::move(model)) {}

    std::optional<std::vector<double>> score(const std::string& context, const std::vector<std::string>& candidates,
                                             const RankingCancellation& cancellation) override {
        if (cancellation.isCancelled()) return std::nullopt;
        return model_->score(context, candidates, stopTokenFor(cancellation));
    }

private:
    std::unique_ptr<ChineseSentenceModel> model_;
};

}  // namespace

bool LlamaLocalRankingModel::fileExists() const {
    struct stat info {};
    return ::lstat(asset_.file.c_str(), &info) == 0;
}

std::unique_ptr<SentenceScorer> LlamaLocalRankingModel::open(const RankingCancellation& cancellation) const {
    // A check failure is the caller's to report as such, not as a load failure.
    const VerifiedModelFile verified = asset_.openVerified(asset_.file, stopTokenFor(cancellation));
    try {
        // The verified file stays in scope while the model is created from its path. A null model
        // and a thrown exception both end as nullptr here.
        auto model = ChineseSentenceModel::create(verified.path());
        if (!model) return nullptr;
        return std::make_unique<LlamaSentenceScorer>(std::move(model));
    } catch (const std::exception& e) {
        platform::Logger("ranking").warning(std::string("local ranking model not opened: ") + e.what());
        return nullptr;
    }
}

}  // namespace pinloom
