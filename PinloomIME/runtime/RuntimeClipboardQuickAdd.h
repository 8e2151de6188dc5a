// The runtime's clipboard quick add: the clipboard manager over the personal dictionary's sync
// manager, with every add and its sync cycle run on a worker thread so that no key waits for disk or
// network, and the quick add's toast in the runtime's toast panel. Main thread only.
#pragma once

#include "PinloomIME/controller/ClipboardQuickAddManager.h"
#include "PinloomIME/runtime/RuntimeServices.h"
#include "PinloomSync/manager/CloudKitSyncManager.h"

#include <functional>
#include <memory>

namespace pinloom {

class PinloomIMKitRuntime;

// Adds words to the sync manager's ledger and runs the runtime's sync cycle at once. Worker threads
// only (the cycle is asked for through the main loop and waited for).
class RuntimeClipboardWordSync final : public ClipboardWordSync {
public:
    RuntimeClipboardWordSync(std::shared_ptr<sync::CloudKitSyncManager> words,
                             std::weak_ptr<PinloomIMKitRuntime> runtime);
    void upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta) override;
    void upsertBatch(const std::vector<ParsedUserWordDraft>& words, uint32_t countDelta) override;
    Report synchronizeImmediately() override;

private:
    std::shared_ptr<sync::CloudKitSyncManager> words_;
    std::weak_ptr<PinloomIMKitRuntime> runtime_;
};

class RuntimeClipboardQuickAdd final : public ClipboardQuickAdd {
public:
    // The toast panel of the quick add (text, near, seconds); runs on the main loop.
    using Toast = ClipboardQuickAddManager::ToastPanel;

    // `pasteboard` and `workspace` are kept as long as this.
    RuntimeClipboardQuickAdd(std::shared_ptr<ClipboardWordSync> sync, platform::MainLoop& loop,
                             std::shared_ptr<platform::Pasteboard> pasteboard,
                             std::shared_ptr<platform::Workspace> workspace, Toast toast,
                             ClipboardQuickAddManager::Background runInBackground);

    void start() override { manager_->start(); }
    void setOnStatusToast(std::function<void(const std::string&)> toast) override;
    void quickAdd(std::optional<imk::Rect> near) override { manager_->quickAddFromClipboard(near, toast_); }
    bool isAutoCollectEnabled() const override { return manager_->isAutoCollectEnabled(); }
    void setAutoCollectEnabled(bool enabled) override { manager_->setAutoCollectEnabled(enabled); }
    void storedSettingsChanged() override { manager_->storedSwitchChanged(); }
    ClipboardQuickAddManager& manager() { return *manager_; }

private:
    std::shared_ptr<platform::Pasteboard> pasteboard_;
    std::shared_ptr<platform::Workspace> workspace_;
    Toast toast_;
    std::unique_ptr<ClipboardQuickAddManager> manager_;
};

// A worker thread per job, `done` posted back to `loop` (which outlives every job).
ClipboardQuickAddManager::Background threadPerJob(platform::MainLoop& loop);

}  // namespace pinloom
