/*
 * Holds the state behind the sentence ranking settings and turns user actions into work for the
 * ranker and the downloader. Slow work gets a weak reference to the settings and posts its result
 * to the main loop, where the fields change and the observers are told. reload() must have
 * delivered a support value before download() will start. A running download stays in download_
 * until finishDownload() clears it, which blocks a second download and a removal meanwhile.
 */
#include "PinloomIME/ranking/MacRankingSettings.h"

#include "PinloomCore/storage/DarwinNotification.h"
#include "platform/UserDefaults.h"

namespace pinloom {

namespace {

constexpr const char* kDownloadSuffix = "，下载 Qwen3 后可启用本地排序";

}  // namespace

std::shared_ptr<MacRankingSettings> MacRankingSettings::make(Dependencies dependencies) {
    std::shared_ptr<MacRankingSettings> settings(new MacRankingSettings(std::move(dependencies)));
    // A failed load of the local model shows in the status line.
    std::weak_ptr<MacRankingSettings> weak = settings;
    platform::MainLoop* loop = settings->dependencies_.mainLoop;
    // The handler is stored in the ranker that these settings own, so it holds a weak reference; a
    // strong one would keep both alive in a cycle.
    if (settings->dependencies_.model)
        settings->dependencies_.model->setLoadFailureHandler([weak, loop](const std::string& text) {
            loop->post([weak, text] {
                if (auto self = weak.lock()) {
                    self->modelError_ = text;
                    self->changed();
                }
            });
        });
    return settings;
}

MacRankingSettings::MacRankingSettings(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      enabled_(isSentenceRankingEnabled()),
      installed_(dependencies_.localModel && dependencies_.localModel->fileExists()) {
    // From here on both fields are set, so the other methods use them without a null test. The
    // fallback executor needs a non-null mainLoop.
    if (!dependencies_.localModel) dependencies_.localModel = std::make_shared<NoLocalRankingModel>();
    if (!dependencies_.background) dependencies_.background = RankingExecutor::on(*dependencies_.mainLoop);
}

void MacRankingSettings::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    platform::UserDefaults::standard().setBoolean(sentenceRankingKey, enabled);
    enabled_ = enabled;
    changed();
    DarwinNotificationBridge::post(sentenceRankingDidChange);
    refresh();
}

void MacRankingSettings::refresh() {
    ++revision_;
    // unload() is queued behind work already on the ranker's executor, so cancelling first lets a
    // running ranking end sooner.
    if (dependencies_.cancelRankings) dependencies_.cancelRankings();
    // The task stays recorded until it has wound up.
    if (download_) download_->cancel();
    if (dependencies_.model) dependencies_.model->unload();
}

void MacRankingSettings::reload(std::function<void()> done) {
    std::weak_ptr<MacRankingSettings> weak = weak_from_this();
    platform::MainLoop* loop = dependencies_.mainLoop;
    dependencies_.background->post([weak, loop, done = std::move(done)] {
        auto support = currentSentenceRankingSupport();
        // done runs even when the settings are gone; only the field updates depend on them.
        loop->post([weak, support, done] {
            if (auto self = weak.lock()) {
                self->support_ = support;
                self->installed_ = self->dependencies_.localModel->fileExists();
                self->changed();
            }
            if (done) done();
        });
    });
}

void MacRankingSettings::download() {
    if (!enabled_ || download_ || !support_ || *support_ == SentenceRankingSupport::available) return;
    if (!dependencies_.download) return;
    modelError_.reset();
    // Zero rather than empty marks a download as running for the progress reports. Reports of 10,
    // 30 and 20 leave 30, and a first report of 0 changes nothing.
    progress_ = 0;
    auto task = RankingCancellation::make();
    download_ = task;
    changed();

    std::weak_ptr<MacRankingSettings> weak = weak_from_this();
    platform::MainLoop* loop = dependencies_.mainLoop;
    auto progress = [weak, loop](int percent) {
        loop->post([weak, percent] {
            auto self = weak.lock();
            // Progress only grows, and a report after the download ended is dropped.
            if (!self || !self->progress_ || *self->progress_ >= percent) return;
            self->progress_ = percent;
            self->changed();
        });
    };
    auto done = [weak, loop, task](std::optional<std::string> error) {
        loop->post([weak, task, error] {
            if (auto self = weak.lock()) self->finishDownload(task, error);
        });
    };
    dependencies_.download(progress, task, done);
}

void MacRankingSettings::finishDownload(const RankingCancellation& task, const std::optional<std::string>& error) {
    if (error) {
        // A download the user or a refresh cancelled ends quietly.
        if (!task.isCancelled()) modelError_ = *error;
    } else if (!task.isCancelled() && dependencies_.model) {
        // The ranker skips loading while it holds a model or remembers a failure, so unload() must
        // be queued before load() for the new file to be used.
        dependencies_.model->unload();
        if (enabled_) dependencies_.model->load();
    }
    download_.reset();
    progress_.reset();
    // Read from disk, because a cancelled or failed download may leave an earlier model in place.
    installed_ = dependencies_.localModel->fileExists();
    changed();
}

void MacRankingSettings::cancelDownload() {
    if (download_) download_->cancel();
}

// Does nothing while a download is recorded, even a cancelled one that has not ended. A failed
// removal leaves installed_ as it was and shows the error.
void MacRankingSettings::removeModel() {
    if (download_) return;
    refresh();
    if (dependencies_.localModel->fileExists()) {
        try {
            dependencies_.localModel->remove();
        } catch (const std::exception& e) {
            modelError_ = e.what();
            changed();
            return;
        }
    }
    installed_ = false;
    modelError_.reset();
    changed();
}

// The first match wins: off, progress, unknown support, system model, stored error, installed
// model, then the reason the system model is missing. An error therefore stays hidden while the
// system model is available. Progress 99 still reads as downloading, 100 as verifying.
std::string MacRankingSettings::statusText() const {
    if (!enabled_) return "已关闭";
    if (progress_ && *progress_ > 99) return "正在校验模型";
    if (progress_) return "正在下载 " + std::to_string(*progress_) + "%";
    if (!support_) return "正在检查本机模型";
    if (*support_ == SentenceRankingSupport::available) return "使用 系统端侧模型";
    if (modelError_) return *modelError_;
    if (installed_) return "使用 Qwen3-0.6B · 仅在本机运行";
    switch (*support_) {
        case SentenceRankingSupport::olderSystem:
            return std::string("系统端侧模型需要 macOS 26 或更高版本") + kDownloadSuffix;
        case SentenceRankingSupport::ineligible:
            return std::string("这台 Mac 当前无法使用 Apple 智能") + kDownloadSuffix;
        case SentenceRankingSupport::disabled: return std::string("Apple 智能未开启") + kDownloadSuffix;
        case SentenceRankingSupport::preparing: return std::string("系统正在准备端侧模型") + kDownloadSuffix;
        case SentenceRankingSupport::unsupportedLanguage:
            return std::string("系统端侧模型暂不支持简体中文") + kDownloadSuffix;
        case SentenceRankingSupport::available:
        case SentenceRankingSupport::unavailable: break;
    }
    return std::string("系统端侧模型暂不可用") + kDownloadSuffix;
}

MacRankingSettings::ObserverID MacRankingSettings::observe(std::function<void()> observer) {
    observers_.emplace(nextObserver_, std::move(observer));
    return nextObserver_++;
}

void MacRankingSettings::removeObserver(ObserverID id) { observers_.erase(id); }

void MacRankingSettings::changed() {
    // The copy lets an observer add or remove observers while the loop runs; one removed midway is
    // still called this round.
    auto observers = observers_;
    for (auto& [id, observer] : observers) observer();
}

}  // namespace pinloom
