// The user-facing settings of sentence re-ranking: the on/off switch, the status line, and the
// download and removal of the local model file. The settings window's row observes it; the input
// controller reads `enabled` and `revision` before it starts a ranking and again before it applies
// one. Main thread only (the loop it is given); downloads and the availability check report back to it.
#pragma once

#include "PinloomIME/ranking/LocalRankingModel.h"
#include "PinloomIME/ranking/MacSentenceRanker.h"
#include "PinloomIME/ranking/RankingTask.h"
#include "PinloomIME/ranking/SentenceRankingSupport.h"
#include "platform/MainLoop.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pinloom {

class MacRankingSettings : public std::enable_shared_from_this<MacRankingSettings> {
public:
    // Called with whole percentages from any thread.
    using Progress = std::function<void(int)>;
    // Called once from any thread: nullopt when the file was downloaded, verified and installed, else
    // the failure's user-readable text.
    using DownloadDone = std::function<void(std::optional<std::string>)>;
    using Download = std::function<void(Progress, RankingCancellation, DownloadDone)>;

    struct Dependencies {
        platform::MainLoop* mainLoop = nullptr;
        std::shared_ptr<MacSentenceRanker> model;
        std::shared_ptr<LocalRankingModel> localModel;
        // Where the availability check runs (it may be slow); the main loop when absent.
        std::shared_ptr<RankingExecutor> background;
        Download download;  // absent: nothing can be downloaded
        std::function<void()> cancelRankings;  // every controller's running ranking
    };

    static std::shared_ptr<MacRankingSettings> make(Dependencies dependencies);
    MacRankingSettings(const MacRankingSettings&) = delete;
    MacRankingSettings& operator=(const MacRankingSettings&) = delete;

    bool enabled() const { return enabled_; }
    const std::optional<SentenceRankingSupport>& support() const { return support_; }
    bool installed() const { return installed_; }
    const std::optional<int>& progress() const { return progress_; }
    const std::optional<std::string>& modelError() const { return modelError_; }
    bool isDownloading() const { return download_.has_value(); }
    int revision() const { return revision_; }

    // Stores the switch, posts its notice and refreshes; the same value changes nothing. Throws
    // platform::PlatformError when it cannot be stored, leaving the switch as it was.
    void setEnabled(bool enabled);
    // Counts a new revision, cancels the controllers' rankings and a running download, and unloads the
    // local model so the next ranking starts from the new situation.
    void refresh();
    // Reads availability off the main thread, then whether the model file is there; `done` after both.
    void reload(std::function<void()> done = {});
    void download();
    void cancelDownload();
    void removeModel();
    std::string statusText() const;

    // Runs after every change of a shown field.
    using ObserverID = int;
    ObserverID observe(std::function<void()> observer);
    void removeObserver(ObserverID id);

private:
    explicit MacRankingSettings(Dependencies dependencies);
    void changed();
    void finishDownload(const RankingCancellation& task, const std::optional<std::string>& error);

    Dependencies dependencies_;
    bool enabled_;
    std::optional<SentenceRankingSupport> support_;
    bool installed_;
    std::optional<int> progress_;
    std::optional<std::string> modelError_;
    std::optional<RankingCancellation> download_;
    int revision_ = 0;
    std::map<ObserverID, std::function<void()>> observers_;
    ObserverID nextObserver_ = 1;
};

}  // namespace pinloom
