// The input menu's services in the running input method: the runtime's settings window and update
// checker, and the maker's page opened by the desktop's workspace.
// Main thread only.
#pragma once

#include "PinloomIME/controller/MenuServices.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"

#include <memory>
#include <optional>
#include <string>

namespace pinloom {

class RuntimeMenuServices final : public MenuServices {
public:
    // Without a workspace or a page of the build, the web page item opens nothing.
    RuntimeMenuServices(PinloomIMKitRuntime& runtime, std::shared_ptr<platform::Workspace> workspace,
                        std::optional<std::string> websiteURL)
        : runtime_(runtime), workspace_(std::move(workspace)), websiteURL_(std::move(websiteURL)) {}

    void openSettings() override { runtime_.managerWindowController().show(false); }
    std::optional<std::string> availableUpdateVersion() const override {
        return runtime_.updateChecker().availableVersion();
    }
    std::string currentVersionText() const override { return runtime_.updateChecker().currentVersionText(); }
    void checkForUpdates() override { runtime_.updateChecker().checkForUpdates(); }
    void openWebsite() override;

private:
    PinloomIMKitRuntime& runtime_;
    std::shared_ptr<platform::Workspace> workspace_;
    std::optional<std::string> websiteURL_;
};

}  // namespace pinloom
