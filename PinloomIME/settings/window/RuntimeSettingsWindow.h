// The runtime's settings window: the window controller over the process's runtime, as the runtime's
// window service. Main loop only.
#pragma once

#include "PinloomIME/runtime/RuntimeServices.h"
#include "PinloomIME/settings/window/RuntimeSeams.h"

#include <memory>

namespace pinloom {

class PinloomIMKitRuntime;

namespace settings {

class SettingsWindowLink;

class RuntimeSettingsWindow final : public SettingsWindow {
public:
    explicit RuntimeSettingsWindow(PinloomIMKitRuntime& runtime);
    ~RuntimeSettingsWindow() override;

    // Shows the one window (made, with its view model, on the first call).
    void show(bool selectOverview) override;
    void reloadIfVisible() override;

private:
    std::unique_ptr<SettingsWindowLink> link_;
};

// The window's calls into `runtime`, which must outlive whatever holds them.
RuntimeSeams runtimeSeams(PinloomIMKitRuntime& runtime);

// The maker the runtime's environment takes: the window of the process's runtime.
std::unique_ptr<SettingsWindow> makeRuntimeSettingsWindow();

}  // namespace settings
}  // namespace pinloom
