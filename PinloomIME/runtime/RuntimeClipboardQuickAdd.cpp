#include "PinloomIME/runtime/RuntimeClipboardQuickAdd.h"

#include "PinloomIME/runtime/ImmediateSync.h"
#include "platform/UserDefaults.h"

#include <stdexcept>
#include <thread>

namespace pinloom {

namespace {

// A stuck cycle must not keep the add's worker for ever; the cycle's own steps are bounded.
constexpr auto kSyncWaitLimit = std::chrono::seconds(120);

}  // namespace

RuntimeClipboardWordSync::RuntimeClipboardWordSync(std::shared_ptr<sync::CloudKitSyncManager> words,
                                                   std::weak_ptr<PinloomIMKitRuntime> runtime)
    : words_(std::move(words)), runtime_(std::move(runtime)) {}

void RuntimeClipboardWordSync::upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta) {
    if (!words_) throw std::runtime_error("个人词库不可用");
    words_->upsertWord(pinyin, text, countDelta);
}

void RuntimeClipboardWordSync::upsertBatch(const std::vector<ParsedUserWordDraft>& words, uint32_t countDelta) {
    if (!words_) throw std::runtime_error("个人词库不可用");
    words_->upsertBatch(words, countDelta);
}

ClipboardWordSync::Report RuntimeClipboardWordSync::synchronizeImmediately() {
    const auto report = synchronizeImmediatelyFromWorker(runtime_, kSyncWaitLimit);
    return Report{report.cloudNotice, report.activeChannels};
}

RuntimeClipboardQuickAdd::RuntimeClipboardQuickAdd(std::shared_ptr<ClipboardWordSync> sync, platform::MainLoop& loop,
                                                   std::shared_ptr<platform::Pasteboard> pasteboard,
                                                   std::shared_ptr<platform::Workspace> workspace, Toast toast,
                                                   ClipboardQuickAddManager::Background runInBackground)
    : pasteboard_(std::move(pasteboard)), workspace_(std::move(workspace)), toast_(std::move(toast)) {
    manager_ = std::make_unique<ClipboardQuickAddManager>(std::move(sync), loop, *pasteboard_, *workspace_,
                                                          platform::UserDefaults::standard());
    manager_->runInBackground = std::move(runInBackground);
}

void RuntimeClipboardQuickAdd::setOnStatusToast(std::function<void(const std::string&)> toast) {
    manager_->onStatusToast = std::move(toast);
}

ClipboardQuickAddManager::Background threadPerJob(platform::MainLoop& loop) {
    return [&loop](std::function<void()> work, std::function<void()> done) {
        std::thread([&loop, work = std::move(work), done = std::move(done)]() mutable {
            work();
            loop.post(std::move(done));
        }).detach();
    };
}

}  // namespace pinloom
