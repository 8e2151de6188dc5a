// The desktop input of the IBus host: secure input, held keys and key posting belong to the input
// context that has the focus; left clicks are counted on the X display.
// Main thread only.
#pragma once

#include "PinloomIME/controller/DesktopInput.h"

#include <functional>
#include <memory>

namespace pinloom::ibus {

class IBusEngineHost;

class IBusDesktopInput final : public DesktopInput {
public:
    // `focused` names the host with the focus (null while none has it); `clicks` counts the left
    // clicks (none: 0).
    IBusDesktopInput(std::function<IBusEngineHost*()> focused, std::function<uint32_t()> clicks);
    // Over the process's focused host and a click counter on $DISPLAY.
    static std::unique_ptr<IBusDesktopInput> desktop();

    bool secureInputEnabled() const override;
    uint32_t leftMouseClickCount() const override;
    bool isKeyDown(uint16_t keyCode) const override;
    // To the focused context while its application is `bundleIdentifier`.
    bool postKey(const std::string& bundleIdentifier, uint16_t keyCode) override;

private:
    std::function<IBusEngineHost*()> focused_;
    std::function<uint32_t()> clicks_;
};

}  // namespace pinloom::ibus
