/*
 * Ranks candidates by passing a request to the on-device ranker or by scoring them with a local
 * model loaded on demand. The asynchronous calls post tasks that keep the ranker alive, and the
 * model, timer, failure flag and handler change only inside executor tasks, so they need no lock
 * on a serial queue. A successful load or a local ranking restarts the idle timer. A failed load
 * blocks new attempts until an unload.
 */
#include "PinloomIME/ranking/MacSentenceRanker.h"

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/ranking/LlamaLocalRankingModel.h"

#include "PinloomCore/ranking/SentenceRanking.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("ranking");
    return log;
}

}  // namespace

std::shared_ptr<MacSentenceRanker> MacSentenceRanker::shared() {
    // The queue is declared before the ranker that runs on it, so it is built first and destroyed
    // last.
    static platform::SerialQueue queue("ranking.local");
    static const std::shared_ptr<MacSentenceRanker> ranker = std::make_shared<MacSentenceRanker>(
        Dependencies{RankingExecutor::on(queue), OnDeviceSentenceRanker::shared(),
                     std::make_shared<LlamaLocalRankingModel>(MacRankingAsset::defaultAsset(
                         SharedStorageLocations::defaultShared(PinloomSharedIdentifiers::appGroupID).baseDirectory())),
                     nullptr});
    return ranker;
}

MacSentenceRanker::MacSentenceRanker(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (!dependencies_.localModel) dependencies_.localModel = std::make_shared<NoLocalRankingModel>();
}

RankingDiagnostics& MacSentenceRanker::diagnostics() const {
    return dependencies_.diagnostics ? *dependencies_.diagnostics : RankingDiagnostics::shared();
}

void MacSentenceRanker::setLoadFailureHandler(std::function<void(const std::string&)> handler) {
    auto self = shared_from_this();
    dependencies_.executor->post([self, handler = std::move(handler)] { self->onLoadFailure_ = handler; });
}

void MacSentenceRanker::setLocalModel(std::shared_ptr<LocalRankingModel> model) {
    auto self = shared_from_this();
    dependencies_.executor->post([self, model = std::move(model)] {
        // Unloading first drops the old model and any remembered failure, so the next ranking
        // tries the new one.
        self->unloadNow();
        self->dependencies_.localModel = model ? model : std::make_shared<NoLocalRankingModel>();
    });
}

void MacSentenceRanker::rank(const SentenceRankingRequest& request, RankingCancellation cancellation,
                             RankingReply reply) {
    auto self = shared_from_this();
    dependencies_.executor->post([self, request, cancellation, reply = std::move(reply)] {
        if (cancellation.isCancelled()) return reply(std::nullopt);
        if (currentSentenceRankingSupport() == SentenceRankingSupport::available) {
            // The system model answers; the local one would only hold memory.
            if (self->model_) self->unloadNow();
            if (!self->dependencies_.onDevice) return reply(std::nullopt);
            return self->dependencies_.onDevice->rank(request, cancellation, reply);
        }
        // loadNow() can return without a model, for a missing file, an earlier failure or a
        // cancel, so model_ is tested again after it.
        if (!self->model_) self->loadNow(cancellation);
        if (cancellation.isCancelled() || !self->model_) return reply(std::nullopt);
        self->scheduleIdleUnload();
        // Taken after loading, so the start time given to the diagnostics leaves out a first load.
        const double start = self->dependencies_.executor->now();
        auto scores = self->model_->score(request.context, request.candidates, cancellation);
        RankingAnswer answer = scores ? order(*scores, request) : std::nullopt;
        self->diagnostics().modelCall(start);
        reply(std::move(answer));
    });
}

void MacSentenceRanker::load(RankingCancellation cancellation, std::function<void()> done) {
    auto self = shared_from_this();
    dependencies_.executor->post([self, cancellation, done = std::move(done)] {
        self->loadNow(cancellation);
        if (done) done();
    });
}

void MacSentenceRanker::unload(std::function<void()> done) {
    auto self = shared_from_this();
    dependencies_.executor->post([self, done = std::move(done)] {
        self->unloadNow();
        if (done) done();
    });
}

void MacSentenceRanker::unloadNow() {
    if (idleTask_) idleTask_();
    idleTask_ = nullptr;
    model_.reset();
    failed_ = false;
}

void MacSentenceRanker::scheduleIdleUnload() {
    // Without this cancel an earlier timer would still fire: after rankings at 0 s and 60 s the
    // unload is due at 150 s, not 90 s.
    if (idleTask_) idleTask_();
    std::weak_ptr<MacSentenceRanker> weak = weak_from_this();
    idleTask_ = dependencies_.executor->postAfter(idleDelaySeconds, [weak] {
        if (auto self = weak.lock()) self->unloadNow();
    });
}

void MacSentenceRanker::loadNow(const RankingCancellation& cancellation) {
    if (cancellation.isCancelled() || failed_ || model_ ||
        currentSentenceRankingSupport() == SentenceRankingSupport::available)
        return;
    const auto& file = *dependencies_.localModel;
    // A model that was never downloaded is not a failure.
    if (!file.fileExists()) return;
    try {
        auto model = file.open(cancellation);
        // Checked before the null test, so a cancelled open that returned nullptr is not
        // remembered as a failure.
        if (cancellation.isCancelled()) throw RankingCancelled();
        if (!model) throw RankingError(RankingError::Case::load);
        model_ = std::move(model);
        // Starts the timer here too, so a model loaded through load() and never ranked with is
        // also unloaded.
        scheduleIdleUnload();
    } catch (const RankingCancelled&) {
        // A cancelled load leaves no trace: the next request tries again.
    } catch (const RankingError& e) {
        // Keeps later rankings from checking the same file again; unloadNow() clears it.
        failed_ = true;
        logger().warning(std::string("local ranking model not loaded: ") + e.what());
        if (onLoadFailure_) onLoadFailure_(e.description());
    } catch (const std::exception& e) {
        failed_ = true;
        logger().warning(std::string("local ranking model not loaded: ") + e.what());
        if (onLoadFailure_) onLoadFailure_(e.what());
    }
}

RankingAnswer MacSentenceRanker::order(const std::vector<double>& scores, const SentenceRankingRequest& request) {
    const size_t n = request.candidates.size();
    if (n == 0 || scores.size() != n) return std::nullopt;
    std::vector<double> total(n);
    for (size_t i = 0; i < n; ++i) {
        // Missing weights count as 0, so the weight list may be shorter than the candidate list.
        double weight = i < request.personalWeights.size() ? request.personalWeights[i] : 0.0;
        total[i] = scores[i] + weight;
        // A NaN total would break the strict ordering that std::stable_sort requires.
        if (!std::isfinite(total[i])) return std::nullopt;
    }
    std::vector<int> indices(n);
    std::iota(indices.begin(), indices.end(), 0);
    // Equal totals keep the order in which the candidates came.
    std::stable_sort(indices.begin(), indices.end(), [&](int a, int b) { return total[a] > total[b]; });
    const int best = indices.front();
    const double margin =
        hasRankingContext(request.context) ? keepFirstMarginWithContext : keepFirstMarginWithoutContext;
    const size_t length = unicode::graphemeCount(request.candidates.front());

    // The engine's first sentence stays first unless the model prefers another clearly.
    if ((request.isCategory || length <= 3) && best != 0 && margin > total[best] - total[0]) {
        // With context, totals -10.00, -9.97 and -12.00 sort to 1, 0, 2. The gap of 0.03 is below
        // the margin of 0.0488, so index 0 moves back and the result is 0, 1, 2. A gap of 0.1
        // would leave index 1 first with context, but not without, where the margin is 0.182.
        indices.erase(std::find(indices.begin(), indices.end(), 0));
        indices.insert(indices.begin(), 0);
    }
    if (request.isPrefix || (!request.isCategory && length > 3)) {
        // A best total of -10 puts the floor near -13.0, so -13.5 is dropped. The margins above
        // are far smaller than this distance, so a first candidate they kept in front is not
        // pruned.
        const double floor = total[best] - pruningDistance;
        std::erase_if(indices, [&](int i) { return total[i] < floor; });
    }
    if (indices.size() > request.resultLimit()) indices.resize(request.resultLimit());
    return indices;
}

}  // namespace pinloom
