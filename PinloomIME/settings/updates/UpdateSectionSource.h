// What the software update row of the input settings tab shows and starts: a snapshot of the update
// checker's fields, and the row's three actions. The runtime's checker stands behind it on the
// desktop (`makeUpdateSectionSource`); tests give a fake. The row's layout is a pure function of the
// snapshot, so each state of the checker is tested without a window. Main thread only.
#pragma once

#include "PinloomUpdates/release/MacUpdateRelease.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pinloom {
class MacUpdateChecker;
}

namespace pinloom::settings {

// The checker's fields the row reads.
struct UpdateSectionSnapshot {
    std::optional<MacUpdateRelease> availableRelease;
    std::string currentVersionText;
    bool isDailyAutoCheckEnabled = true;
    bool statusIsIdle = true;
    std::string statusText;
    std::optional<double> lastCheckedAt;  // seconds since 1970
    bool isChecking = false;
    bool isInstalling = false;
    bool operator==(const UpdateSectionSnapshot&) const = default;
};

class UpdateSectionSource {
public:
    virtual ~UpdateSectionSource() = default;
    virtual UpdateSectionSnapshot snapshot() const = 0;
    // Stores the daily check switch (and arms or cancels the daily check).
    virtual void setDailyAutoCheckEnabled(bool enabled) = 0;
    // The same update prompt an automatic check shows, for `release`.
    virtual void presentUpdateAlert(const MacUpdateRelease& release) = 0;
    // A check the user asked for; returns at once, its outcome arrives as changes.
    virtual void checkForUpdates() = 0;
    // Calls `changed` after every change of a shown field, for as long as the returned object lives.
    virtual std::shared_ptr<void> observe(std::function<void()> changed) = 0;
};

// The row as it is drawn for one snapshot.
struct UpdateSectionLayout {
    std::string symbol;  // "checkmark.seal" or "arrow.down.circle.fill"
    bool highlighted = false;  // the icon in blue (a release is available), else secondary
    std::string versionLine;  // "珀键 Linux · " + the current version text
    bool dailyAutoCheck = true;
    std::optional<std::string> statusLine;  // absent while the checker is idle
    std::optional<std::string> lastCheckLine;  // "上次检测 MM-dd HH:mm", absent before any check
    std::optional<std::string> downloadTitle;  // "下载 v" + version; absent without a release
    bool downloadEnabled = false;
    std::string checkTitle;  // "检测中…" or "检查更新"
    bool checkEnabled = true;
    bool operator==(const UpdateSectionLayout&) const = default;
};

UpdateSectionLayout layoutUpdateSection(const UpdateSectionSnapshot& snapshot);

// `at` (seconds since 1970) as month-day and 24-hour time in the local time zone, "MM-dd HH:mm".
std::string formatLastCheck(double at);

// The row's source over the runtime's checker. The checker has one change slot: the source takes it
// and fans its calls out to the row's observers, so keep one source per checker.
std::shared_ptr<UpdateSectionSource> makeUpdateSectionSource(std::shared_ptr<MacUpdateChecker> checker);

}  // namespace pinloom::settings
