// What the settings window takes from the input method's runtime, as plain calls: the desktop
// services of the window are built on these, and the runtime side fills them in. Main loop only,
// except `synchronizeImmediately` and `processVoiceLearningQueue`, which block and run off it.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomSync/manager/SyncCycleReport.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace pinloom {
class AppLanguageMemoryStore;
class MacRankingSettings;
class MacUpdateChecker;
class VoiceLearningStore;
namespace sync {
class CloudKitSyncManager;
}
}  // namespace pinloom

namespace pinloom::settings {

struct RuntimeSeams {
    platform::MainLoop* mainLoop = nullptr;
    SharedStorageLocations sharedLocations{""};
    // The runtime's cached voice settings are read again from storage (under its lock).
    std::function<void()> reloadCachedVoiceSettings;
    // A debounced sync cycle later; one now (throws with the text to show).
    std::function<void()> scheduleSync;
    std::function<sync::SyncCycleReport()> synchronizeImmediately;
    // The runtime's last cycle: its report or the failure's text; none while nothing is to show.
    std::function<std::optional<std::variant<sync::SyncCycleReport, std::string>>()> lastSyncResult;
    std::function<void()> processVoiceLearningQueue;
    // The runtime's dictionary sync manager, for the word edits and the browsing index; none while
    // the runtime runs without one.
    std::shared_ptr<sync::CloudKitSyncManager> words;
    // The runtime's learning store (its lock serialises the window's edits with the learning runs);
    // none: a store of the shared folder.
    VoiceLearningStore* learningStore = nullptr;
    // The runtime's per-application language memory; none: a store of the window's own over the
    // standard user defaults (a window in a process without a runtime).
    std::shared_ptr<AppLanguageMemoryStore> appLanguageMemory;
    // The runtime's clipboard manager's auto-collect switch: stores it, starts or stops watching the
    // clipboard and shows its toast; none: only the stored switch changes.
    std::function<void(bool)> setClipboardAutoCollect;
    // Redraws the candidate panel for the controller presenting it, if any.
    std::function<void()> refreshCandidatePanel;
    // The runtime's update checker; none: the window has no update box.
    std::shared_ptr<MacUpdateChecker> updateChecker;
    // The process's ranking settings; none: made on first use over the shared ranker.
    std::shared_ptr<MacRankingSettings> rankingSettings;
    // Every controller's running sentence ranking is cancelled.
    std::function<void()> cancelSentenceRankings;
};

// The settings window of a runtime, hidden behind calls the runtime side can hold without knowing
// the window's types.
class SettingsWindowLink {
public:
    virtual ~SettingsWindowLink() = default;
    virtual void show(bool selectOverview) = 0;
    virtual void reloadIfVisible() = 0;
    // A window over `seams` (its view model made on the first `show`).
    static std::unique_ptr<SettingsWindowLink> make(RuntimeSeams seams);
};

}  // namespace pinloom::settings
