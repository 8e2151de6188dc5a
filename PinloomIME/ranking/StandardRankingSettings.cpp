/*
 * Collects what the ranking settings depend on: the ranker, the local model file under the base
 * directory, a serial queue for checks and a download routine. A download reports through its
 * callbacks from its own thread, and its success or failure reaches the settings through `done`,
 * with nullopt for success and a text to show otherwise.
 */
#include "PinloomIME/ranking/StandardRankingSettings.h"

#include "PinloomIME/ranking/LlamaLocalRankingModel.h"
#include "local-ranking/model/MacRankingAsset.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"

#include <stop_token>
#include <thread>

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("ranking");
    return log;
}

}  // namespace

std::shared_ptr<MacRankingSettings> makeStandardRankingSettings(platform::MainLoop& loop,
                                                                const SharedStorageLocations& locations,
                                                                std::shared_ptr<MacSentenceRanker> ranker,
                                                                std::function<void()> cancelRankings) {
    const MacRankingAsset asset = MacRankingAsset::defaultAsset(locations.baseDirectory());
    // Static, so all settings made in this process share one queue and their checks run one after
    // another.
    static platform::SerialQueue checks("mereloft.pinloom.ranking.settings");
    MacRankingSettings::Dependencies dependencies;
    // Kept as a plain pointer: the loop must outlive the settings.
    dependencies.mainLoop = &loop;
    dependencies.model = std::move(ranker);
    dependencies.localModel = std::make_shared<LlamaLocalRankingModel>(asset);
    dependencies.background = RankingExecutor::on(checks);
    dependencies.download = [asset](MacRankingSettings::Progress progress, RankingCancellation task,
                                    MacRankingSettings::DownloadDone done) {
        // Nothing joins this thread, so it owns copies of all it uses and may outlast the settings
        // that started it.
        std::thread([asset, progress, task, done] {
            std::stop_source stop;
            // Copies of a stop_source share one stop state, so the handler's copy stops the token
            // passed to download(). The lambda is mutable because request_stop() is not const.
            task.onCancel([stop]() mutable { stop.request_stop(); });
            try {
                asset.download(progress, stop.get_token());
                done(std::nullopt);
            } catch (const RankingError& error) {
                logger().warning(std::string("the ranking model was not downloaded: ") + error.what());
                // A RankingError carries its own text for the user; the broader handler below
                // would replace it with the general download message.
                done(error.description());
            } catch (const std::exception& error) {
                // A transfer's own failure (or its cancellation, which shows nothing).
                logger().warning(std::string("the ranking model was not downloaded: ") + error.what());
                done(RankingError::description(RankingError::Case::download));
            }
        }).detach();
    };
    dependencies.cancelRankings = std::move(cancelRankings);
    return MacRankingSettings::make(std::move(dependencies));
}

}  // namespace pinloom
