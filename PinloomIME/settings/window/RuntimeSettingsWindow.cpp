#include "PinloomIME/settings/window/RuntimeSettingsWindow.h"

#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/settings/window/RuntimeSeams.h"

#include <stdexcept>

namespace pinloom::settings {

namespace {

sync::SyncCycleReport reportOf(const SyncCycleReport& runtimeReport) {
    sync::SyncCycleReport report;
    report.compiledUserWordCount = runtimeReport.compiledUserWordCount;
    report.compiledUserBigramCount = runtimeReport.compiledUserBigramCount;
    report.activeChannels = runtimeReport.activeChannels;
    report.cloudNotice = runtimeReport.cloudNotice;
    return report;
}

RuntimeSeams seamsOf(PinloomIMKitRuntime& runtime) {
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
    // The scheduler is made on the main loop now; its cycles then run from the window's own queue.
    WordSyncScheduler* scheduler = &runtime.syncScheduler();
    seams.synchronizeImmediately = [weak, scheduler] {
        auto self = weak.lock();
        if (!self) throw std::runtime_error("输入法正在退出");
        return reportOf(scheduler->synchronizeImmediately());
    };
    seams.lastSyncResult = [weak]() -> std::optional<std::variant<sync::SyncCycleReport, std::string>> {
        auto self = weak.lock();
        if (!self || !self->lastSyncResult()) return std::nullopt;
        if (const auto* report = std::get_if<SyncCycleReport>(&*self->lastSyncResult())) return reportOf(*report);
        return std::get<SyncError>(*self->lastSyncResult()).localizedDescription;
    };
    seams.processVoiceLearningQueue = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->mainLoop().post([weak] {
            if (auto runtime = weak.lock()) runtime->processVoiceLearningQueue();
        });
    };
    seams.refreshCandidatePanel = [weak] {
        auto self = weak.lock();
        if (!self) return;
        const auto presenting = self->candidatePanel().presentingSessionID();
        if (!presenting) return;
        if (RuntimeController* controller = self->controllerForCandidateSession(*presenting))
            controller->refreshFromSession();
    };
    return seams;
}

}  // namespace

RuntimeSettingsWindow::RuntimeSettingsWindow(PinloomIMKitRuntime& runtime) : link_(SettingsWindowLink::make(seamsOf(runtime))) {}

RuntimeSettingsWindow::~RuntimeSettingsWindow() = default;

void RuntimeSettingsWindow::show(bool selectOverview) { link_->show(selectOverview); }

void RuntimeSettingsWindow::reloadIfVisible() { link_->reloadIfVisible(); }

std::unique_ptr<SettingsWindow> makeRuntimeSettingsWindow() {
    return std::make_unique<RuntimeSettingsWindow>(PinloomIMKitRuntime::shared());
}

}  // namespace pinloom::settings
