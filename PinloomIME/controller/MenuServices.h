// What the input menu's last items reach: the settings window, the update checker and the maker's
// web page. The desktop host's are the runtime's settings window and update checker and the
// desktop's browser (`RuntimeMenuServices`); the terminal simulator's log each request and open the
// page in its simulated workspace (`LoggedMenuServices`), which the controller tests use as well.
// Main thread only.
#pragma once

#include "platform/HostServices.h"

#include <optional>
#include <string>
#include <vector>

namespace pinloom {

class MenuServices {
public:
    virtual ~MenuServices() = default;
    // Brings the settings window forward.
    virtual void openSettings() = 0;
    // The display version of a newer release the update checker has found; none while it knows none.
    virtual std::optional<std::string> availableUpdateVersion() const = 0;
    // "v" + version + " (" + build + ")" of the running input method.
    virtual std::string currentVersionText() const = 0;
    // A check the user asked for, with its alerts.
    virtual void checkForUpdates() = 0;
    // Opens the maker's web page; nothing when there is none.
    virtual void openWebsite() = 0;
};

// Each request is a line of `log` ("openSettings", "checkForUpdates", "openWebsite"); the page opens
// in `workspace`. The update found and the running version are what a test or the simulator sets.
class LoggedMenuServices final : public MenuServices {
public:
    LoggedMenuServices(std::vector<std::string>& log, platform::Workspace& workspace)
        : log_(log), workspace_(workspace) {}

    void openSettings() override { log_.push_back("openSettings"); }
    std::optional<std::string> availableUpdateVersion() const override { return updateVersion; }
    std::string currentVersionText() const override { return versionText; }
    void checkForUpdates() override { log_.push_back("checkForUpdates"); }
    void openWebsite() override;

    std::optional<std::string> updateVersion;
    std::string versionText = "v1.0.0 (1)";
    // None: the build names no page.
    std::optional<std::string> websiteURL = "https://pinloom.invalid/";

private:
    std::vector<std::string>& log_;
    platform::Workspace& workspace_;
};

}  // namespace pinloom
