// The services the runtime owns that belong to other parts of the input method: dictionary sync, the
// update checker, the settings window and the clipboard quick add (the candidate panel and the
// toasts are the controllers' services, in controller/). Each is a small interface; the null implementations here do nothing (or
// record what they were asked) and stand in until the real service is built.
// Main thread only, except where a member says otherwise.
#pragma once

#include "PinloomIME/controller/CandidatePanel.h"
#include "PinloomIME/controller/ControllerEnvironment.h"
#include "PinloomIME/controller/ToastHUD.h"
#include "PinloomSync/cloud/CloudService.h"
#include "PinloomSync/manager/SyncCycleReport.h"
#include "PinloomUpdates/release/MacEnginePackage.h"
#include "platform/Uuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace pinloom {

// A failed cycle, with the text the user may see.
struct SyncError {
    std::string localizedDescription;
    bool operator==(const SyncError&) const = default;
};

// The outcome of one cycle.
using SyncOutcome = std::variant<sync::SyncCycleReport, SyncError>;

// Thrown by a sync manager that cannot run a cycle at all.
struct SyncFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The dictionary sync of the shared personal files with the user's cloud account, as the runtime
// uses it. The process runs `CloudKitSyncManager` behind it (RuntimeSyncManager); tests put fakes in.
class SyncManager {
public:
    virtual ~SyncManager() = default;
    // One cycle; throws what the cycle threw. Any thread.
    virtual sync::SyncCycleReport synchronizeNow(bool cloudSyncEnabled, bool allowOffline) = 0;
    // Ledger maintenance; true when it changed something. Throws what the ledger threw.
    virtual bool maintenanceChanged() = 0;
    virtual void refreshDictionaryHotwords(const sync::SyncCycleReport& report, bool immediately) = 0;
    // Whether the user has cloud sync of the personal dictionary switched on. Any thread.
    virtual bool isCloudWordSyncEnabled() const = 0;
    // The id of the subscription whose pushes announce changes of the cloud dictionary.
    virtual std::string subscriptionID() const = 0;
    // Calls `handler` (on any thread) whenever the cloud account may have changed; the registration
    // lasts as long as the returned object.
    virtual std::shared_ptr<void> observeAccountChanges(std::function<void()> handler) = 0;
    // The cloud service whose notices announce changes made elsewhere; null when there is none.
    virtual std::shared_ptr<CloudService> pushService() const { return nullptr; }
};

class UpdateChecker {
public:
    virtual ~UpdateChecker() = default;
    virtual void start() = 0;
    // The running engine's release, shown and compared by the checker.
    virtual void setEngineRelease(std::optional<MacEngineVersion> release) = 0;
    // "v" + version + " (" + build + ")" of the running input method.
    virtual std::string currentVersionText() const = 0;
    // The display version of a newer release the checker has found; none while it knows none.
    virtual std::optional<std::string> availableVersion() const { return std::nullopt; }
    // A check the user asked for, with its alerts.
    virtual void checkForUpdates() {}
};

class SettingsWindow {
public:
    virtual ~SettingsWindow() = default;
    // Brings the one settings window forward (made on first use), on the overview when asked.
    virtual void show(bool selectOverview) = 0;
    virtual void reloadIfVisible() = 0;
};

class ClipboardQuickAdd {
public:
    virtual ~ClipboardQuickAdd() = default;
    virtual void start() = 0;
    // Where the quick add sends its status messages.
    virtual void setOnStatusToast(std::function<void(const std::string&)> toast) = 0;
    // The user's quick add of the clipboard's words, its toast near `near` (screen coordinates).
    virtual void quickAdd(std::optional<imk::Rect> near) { (void)near; }
    // The auto-collect switch, stored in the user's settings.
    virtual bool isAutoCollectEnabled() const { return false; }
    virtual void setAutoCollectEnabled(bool enabled) { (void)enabled; }
    // The user's settings changed, maybe in another program: follow the stored switch.
    virtual void storedSettingsChanged() {}
};

// The null implementations.

// No cloud database and no compiler of the personal dictionary: a cycle fails, saying so, rather
// than report a dictionary it never built.
class NullSyncManager final : public SyncManager {
public:
    sync::SyncCycleReport synchronizeNow(bool, bool) override { throw SyncFailure("dictionary sync is not set up"); }
    bool maintenanceChanged() override { return false; }
    void refreshDictionaryHotwords(const sync::SyncCycleReport&, bool) override {}
    bool isCloudWordSyncEnabled() const override { return false; }
    std::string subscriptionID() const override { return "pinloom-user-dictionary-changes"; }
    std::shared_ptr<void> observeAccountChanges(std::function<void()>) override { return nullptr; }
};

class NullUpdateChecker final : public UpdateChecker {
public:
    explicit NullUpdateChecker(MacEngineVersion running) : running_(std::move(running)) {}
    void start() override {}
    void setEngineRelease(std::optional<MacEngineVersion> release) override { engineRelease_ = std::move(release); }
    std::string currentVersionText() const override;
    const std::optional<MacEngineVersion>& engineRelease() const { return engineRelease_; }

private:
    MacEngineVersion running_;
    std::optional<MacEngineVersion> engineRelease_;
};

class NullSettingsWindow final : public SettingsWindow {
public:
    void show(bool) override { ++shows; }
    void reloadIfVisible() override {}
    int shows = 0;
};

class NullClipboardQuickAdd final : public ClipboardQuickAdd {
public:
    void start() override {}
    void setOnStatusToast(std::function<void(const std::string&)> toast) override { toast_ = std::move(toast); }
    const std::function<void(const std::string&)>& onStatusToast() const { return toast_; }

private:
    std::function<void(const std::string&)> toast_;
};

// The toast text of a finished cycle.
std::string syncFinishedToastText(const sync::SyncCycleReport& report);
// The toast text of a failed cycle.
std::string syncFailedToastText(const SyncError& error);

}  // namespace pinloom
