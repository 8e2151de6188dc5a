// Low Power Mode on the desktop: the power saver profile, as GLib's power profile monitor reads it
// from the power profiles daemon on the system bus. Without the daemon or the bus the machine is not
// in low power. The monitor runs on a GLib context of its own thread, so it works whichever loop the
// program runs; the answer may be read from any thread.
#pragma once

#include "platform/HostServices.h"

#include <memory>

namespace pinloom {

class DesktopPowerState final : public platform::PowerState {
public:
    DesktopPowerState();
    // Stops the monitor's thread.
    ~DesktopPowerState() override;
    DesktopPowerState(const DesktopPowerState&) = delete;
    DesktopPowerState& operator=(const DesktopPowerState&) = delete;

    bool isLowPowerModeEnabled() const override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pinloom
