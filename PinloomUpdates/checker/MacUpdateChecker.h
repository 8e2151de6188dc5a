// The input method's update checker: knows the newest release the maker's feed announces, checks
// once a day, after a wake and on demand (one check at a time; later requests join it), reports a
// status and its one-line text, talks to the user through alerts, and downloads, verifies and hands
// a release to the installer program.
//
// Lives on the main loop: every operation is called there and every callback runs there. Network,
// hashing, unpacking and the installer run on background threads and report back through the loop.
// Create it with std::make_shared; background work holds it weakly.
#pragma once

#include "PinloomUpdates/checker/UpdateAlerts.h"
#include "PinloomUpdates/checker/UpdateReleaseChecks.h"
#include "PinloomUpdates/release/MacEnginePackage.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/SystemInfo.h"
#include "platform/UserDefaults.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pinloom {

struct MacUpdateCheckerStatus {
    struct updateAvailable {
        MacUpdateRelease release;
        bool operator==(const updateAvailable&) const = default;
    };
    struct requiresNewerOS {
        MacUpdateRelease release;
        bool operator==(const requiresNewerOS&) const = default;
    };
    struct failed {
        std::string message;
        bool operator==(const failed&) const = default;
    };
    struct idle {
        bool operator==(const idle&) const = default;
    };
    struct checking {
        bool operator==(const checking&) const = default;
    };
    struct upToDate {
        bool operator==(const upToDate&) const = default;
    };
    struct downloading {
        bool operator==(const downloading&) const = default;
    };
    struct installing {
        bool operator==(const installing&) const = default;
    };
    using Value =
        std::variant<updateAvailable, requiresNewerOS, failed, idle, checking, upToDate, downloading, installing>;
};

// The input method as the installer installs it for everyone: "PinloomIME.app" in the system's
// input method folder of this build.
std::string systemInstalledBundle();

// What the checker needs from its surroundings; the runtime fills it in, tests replace parts.
struct MacUpdateCheckerEnvironment {
    platform::MainLoop* loop = nullptr;
    platform::UserDefaults defaults = platform::UserDefaults::standard();
    std::string feedURL = MacUpdateRelease::canonicalFeedURL();
    // The input method's own version and build.
    std::string hostVersion = "1.0.0";
    int64_t hostBuild = 0;
    // The running system's version compared with a release's minimum system version.
    std::string runningOSVersion = platform::systemVersion();
    std::shared_ptr<UpdateAlertPresenter> alerts;
    std::function<void(const std::string& url)> openURL;
    // A toast with no anchor.
    std::function<void(const std::string& text, double seconds)> toast;
    // Blocking network steps, run off the main loop (see UpdateHttp.h).
    std::function<std::vector<uint8_t>(const std::string& url)> fetchFeed;
    std::function<void(const std::string& url, const std::string& destination, int64_t maximumBytes)> downloadArchive;
    // Runs blocking work on another thread. Default: a new detached thread.
    std::function<void(std::function<void()>)> runInBackground;
    // The release checks. Default: the release signatures against this build's trust roots.
    std::shared_ptr<UpdateReleaseChecks> checks;
    // Re-runs the runtime's engine selection after an engine-only update and answers, on the main
    // loop, with the release of the engine that now runs (none without a running engine). Empty: no
    // engine can be switched, and an engine-only update counts as not started.
    using EngineAnswer = std::function<void(std::optional<MacEngineVersion> running)>;
    std::function<void(EngineAnswer answer)> refreshEngine;
    // Where the installed input method lies (the engine-only test compares with it).
    std::string installedBundle = systemInstalledBundle();
    // The user's private temporary folder; empty means platform::userTemporaryDirectory().
    std::string temporaryDirectory;
};

class MacUpdateChecker : public std::enable_shared_from_this<MacUpdateChecker> {
public:
    using Status = MacUpdateCheckerStatus::Value;

    static constexpr const char* dailyAutoCheckKey = "pinloom.mac.updates.dailyAutoCheck.v1";
    static constexpr const char* lastCheckedAtKey = "pinloom.mac.updates.lastCheckedAt.v1";
    static constexpr const char* cachedReleaseKey = "pinloom.mac.updates.cachedRelease.v1";
    static constexpr const char* skippedVersionKey = "pinloom.mac.updates.skippedVersion.v1";
    static constexpr const char* lastPromptedVersionKey = "pinloom.mac.updates.lastPromptedVersion.v1";
    static constexpr const char* lastPromptedAtKey = "pinloom.mac.updates.lastPromptedAt.v1";

    // The bundle's build number from its "CFBundleVersion" text: an optional sign and decimal digits
    // that fit 64 bits; 0 for anything else or no text. The version text defaults to "1.0.0".
    static int64_t bundleBuild(const std::optional<std::string>& text);
    static std::string bundleVersion(const std::optional<std::string>& text) { return text.value_or("1.0.0"); }

    // Restores the state from the defaults; no timer or check exists until start().
    explicit MacUpdateChecker(MacUpdateCheckerEnvironment environment);
    ~MacUpdateChecker();
    MacUpdateChecker(const MacUpdateChecker&) = delete;
    MacUpdateChecker& operator=(const MacUpdateChecker&) = delete;

    // Arranges the first automatic check; later calls do nothing.
    void start();
    // The system woke up: an automatic check when one is due.
    void handleWake();
    // Runs a check, or joins the running one; `done` runs when it has been handled (for a user's
    // request, after the result alert was answered).
    void checkForUpdates(bool userInitiated, std::function<void()> done = {});

    bool isDailyAutoCheckEnabled() const { return dailyAutoCheck_; }
    void setDailyAutoCheckEnabled(bool enabled);
    const std::optional<MacEngineVersion>& engineRelease() const { return engineRelease_; }
    void setEngineRelease(std::optional<MacEngineVersion> release);

    const Status& status() const { return status_; }
    const std::optional<MacUpdateRelease>& latestRelease() const { return latestRelease_; }
    std::optional<double> lastCheckedAt() const { return lastCheckedAt_; }
    bool isChecking() const { return isChecking_; }
    bool isInstalling() const { return isInstalling_; }
    const std::string& hostVersion() const { return env_.hostVersion; }
    int64_t hostBuild() const { return env_.hostBuild; }
    const std::string& runningOSVersion() const { return env_.runningOSVersion; }
    std::string statusText() const;
    std::string currentVersionText() const;
    std::optional<MacUpdateRelease> availableRelease() const;
    void recomputeStatus(const MacUpdateRelease& release);
    // Runs on every change of a shown field (status, release, last check, checking, installing).
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // The pending check timer: its delay and tolerance when one waits.
    struct TimerInfo {
        double delay = 0;
        double tolerance = 0;
    };
    std::optional<TimerInfo> pendingTimer() const;

    // Prompts.
    bool shouldPrompt(const MacUpdateRelease& release, double now) const;
    void recordPrompt(const MacUpdateRelease& release, double at);
    void presentUpdateAlert(const MacUpdateRelease& release, std::function<void()> done = {});
    void presentCheckResultAlert(std::function<void()> done = {});
    void presentFailureAlert(const std::string& message, const std::string& title, std::function<void()> done = {});

    // Downloads, verifies and hands the release to the installer; `done` runs when the run has
    // returned to the checker. A run while another is going does nothing.
    void installUpdate(const MacUpdateRelease& release, std::function<void()> done = {});
    // After an engine-only install of `release`: waits for the runtime's engine switch, then shows
    // the switch toast when the release's engine runs, or fails the status; `done` runs after that.
    void switchEngine(const MacUpdateRelease& release, std::function<void()> done = {});

    // "pinloom-update-" folders live here.
    std::string temporaryDirectory() const;

private:
    void scheduleDailyCheck();
    void armTimer(double delay, double tolerance);
    void handleCheckResult(std::optional<MacUpdateRelease> release, std::vector<uint8_t> bytes, std::string error,
                           bool userInitiated);
    void finishCheck();
    void setStatus(Status status);
    void changed();
    std::string currentVersion() const;
    int64_t currentBuild() const;
    double wallNow() const { return env_.loop->clock()->wallSeconds(); }
    void background(std::function<void(const std::shared_ptr<MacUpdateChecker>&)> work);
    void installFailed(const std::string& message, const std::string& folder, std::function<void()> done);
    void cleanUp(const std::string& folder, std::function<void()> done);
    void afterDownload(const MacUpdateRelease& release, const std::string& folder, const std::string& archive,
                       std::function<void()> done);
    void afterHandOff(const MacUpdateRelease& release, const std::string& folder, bool exitedCleanly, bool engineOnly,
                      std::function<void()> done);

    MacUpdateCheckerEnvironment env_;
    platform::Logger log_{"updates"};
    Status status_ = MacUpdateCheckerStatus::idle{};
    std::optional<MacUpdateRelease> latestRelease_;
    std::optional<double> lastCheckedAt_;
    bool isChecking_ = false;
    bool isInstalling_ = false;
    bool dailyAutoCheck_ = true;
    std::optional<MacEngineVersion> engineRelease_;
    DailyUpdateSchedule schedule_;
    platform::MainLoop::Handle dailyTimer_;
    std::optional<TimerInfo> timerInfo_;
    bool started_ = false;
    bool activeCheck_ = false;
    std::vector<std::pair<bool, std::function<void()>>> joiners_;
    std::function<void()> activeDone_;
    std::function<void()> onChange_;
};

std::string describe(const MacUpdateChecker::Status& status);

// Runs `installer` with `arguments` in a session of its own (it may outlive this process), standard
// input, output and error on the null device, and waits for it, for an hour at most (then it is
// killed); true when it exited with status 0. Throws PlatformError when it cannot be started.
bool runUpdateInstaller(const std::string& installer, const std::vector<std::string>& arguments);

}  // namespace pinloom
