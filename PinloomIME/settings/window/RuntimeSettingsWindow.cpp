#include "PinloomIME/settings/window/RuntimeSettingsWindow.h"

#include "PinloomIME/runtime/ImmediateSync.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeSyncManager.h"
#include "PinloomIME/settings/window/RuntimeSeams.h"
#include "PinloomIME/updates/RuntimeUpdateChecker.h"

#include <chrono>
#include <future>
#include <stdexcept>

namespace pinloom::settings {

namespace {

// How long the window waits for a sync cycle it asked for; the cycle's own steps are bounded, this
// only keeps a stuck one from holding the window's queue for ever.
constexpr auto syncWaitLimit = std::chrono::seconds(600);
// The same for the voice learning queue, which is read and folded in at once.
constexpr auto learningWaitLimit = std::chrono::seconds(60);

}  // namespace

RuntimeSeams runtimeSeams(PinloomIMKitRuntime& runtime) {
    std::weak_ptr<PinloomIMKitRuntime> weak = runtime.weak_from_this();
    RuntimeSeams seams;
    seams.mainLoop = &runtime.mainLoop();
    seams.sharedLocations = runtime.sharedLocations();
    seams.reloadCachedVoiceSettings = [weak] {
        if (auto self = weak.lock()) self->reloadVoiceSettings();
    };
    seams.scheduleSync = [weak] {
        if (auto self = weak.lock()) self->syncScheduler().changed();
    };
    // Off the main loop: the cycle is asked for on the loop, run by the scheduler's own queue, and
    // its outcome handed back here.
    seams.synchronizeImmediately = [weak] { return synchronizeImmediatelyFromWorker(weak, syncWaitLimit); };
    seams.lastSyncResult = [weak]() -> std::optional<std::variant<sync::SyncCycleReport, std::string>> {
        auto self = weak.lock();
        if (!self || !self->lastSyncResult()) return std::nullopt;
        if (const auto* report = std::get_if<sync::SyncCycleReport>(&*self->lastSyncResult())) return *report;
        return std::get<SyncError>(*self->lastSyncResult()).localizedDescription;
    };
    // Off the main loop: waits until the queue was processed, so that what the window reloads next
    // has the events in it.
    seams.processVoiceLearningQueue = [weak] {
        auto processed = std::make_shared<std::promise<void>>();
        std::future<void> finished = processed->get_future();
        {
            auto self = weak.lock();
            if (!self) return;
            self->mainLoop().post([weak, processed] {
                if (auto runtime = weak.lock())
                    runtime->processVoiceLearningQueue([processed] { processed->set_value(); });
                else processed->set_value();
            });
        }
        // A request the loop drops (the input method is quitting) breaks the promise, which ends the wait too.
        if (finished.wait_for(learningWaitLimit) != std::future_status::ready)
            throw std::runtime_error("处理语音学习记录超时");
    };
    if (auto* manager = dynamic_cast<RuntimeSyncManager*>(&runtime.syncManager()))
        // The runtime owns the window, so it outlives it: the pointer owns nothing.
        seams.words =
            std::shared_ptr<sync::CloudKitSyncManager>(&manager->manager(), [](sync::CloudKitSyncManager*) {});
    seams.learningStore = &runtime.voiceLearningStore();
    seams.appLanguageMemory =
        std::shared_ptr<AppLanguageMemoryStore>(&runtime.appLanguageMemory(), [](AppLanguageMemoryStore*) {});
    seams.setClipboardAutoCollect = [weak](bool enabled) {
        if (auto self = weak.lock()) self->clipboardManager().setAutoCollectEnabled(enabled);
    };
    seams.refreshCandidatePanel = [weak] {
        auto self = weak.lock();
        if (!self) return;
        const auto presenting = self->candidatePanel().presentingSessionID();
        if (!presenting) return;
        if (RuntimeController* controller = self->controllerForCandidateSession(*presenting))
            controller->refreshFromSession();
    };
    if (auto* updates = dynamic_cast<RuntimeUpdateChecker*>(&runtime.updateChecker()))
        seams.updateChecker = updates->checker().shared_from_this();
    seams.rankingSettings = runtime.rankingSettings();
    seams.cancelSentenceRankings = [weak] {
        if (auto self = weak.lock()) self->cancelSentenceRankingTasks();
    };
    return seams;
}

RuntimeSettingsWindow::RuntimeSettingsWindow(PinloomIMKitRuntime& runtime)
    : link_(SettingsWindowLink::make(runtimeSeams(runtime))) {}

RuntimeSettingsWindow::~RuntimeSettingsWindow() = default;

void RuntimeSettingsWindow::show(bool selectOverview) { link_->show(selectOverview); }

void RuntimeSettingsWindow::reloadIfVisible() { link_->reloadIfVisible(); }

std::unique_ptr<SettingsWindow> makeRuntimeSettingsWindow() {
    return std::make_unique<RuntimeSettingsWindow>(PinloomIMKitRuntime::shared());
}

}  // namespace pinloom::settings
