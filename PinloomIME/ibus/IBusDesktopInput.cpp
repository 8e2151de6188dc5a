/*
 * Answers questions about the desktop by asking, at each call, which host has the focus, so no
 * host pointer is kept between calls. Without a focused host the answers are false.
 */
#include "PinloomIME/ibus/IBusDesktopInput.h"

#include "PinloomIME/ibus/IBusEngineHost.h"
#include "PinloomIME/ibus/X11ClickCounter.h"

#include <memory>

namespace pinloom::ibus {

IBusDesktopInput::IBusDesktopInput(std::function<IBusEngineHost*()> focused, std::function<uint32_t()> clicks)
    : focused_(std::move(focused)), clicks_(std::move(clicks)) {}

std::unique_ptr<IBusDesktopInput> IBusDesktopInput::desktop() {
    // The lambda below shares ownership of the counter, which keeps it alive between calls.
    auto counter = std::make_shared<X11ClickCounter>();
    return std::make_unique<IBusDesktopInput>([] { return IBusEngineHost::focused(); },
                                              [counter] { return counter->count(); });
}

bool IBusDesktopInput::secureInputEnabled() const {
    const auto* host = focused_();
    return host && host->isSecureField();
}

uint32_t IBusDesktopInput::leftMouseClickCount() const { return clicks_ ? clicks_() : 0; }

bool IBusDesktopInput::isKeyDown(uint16_t keyCode) const {
    const auto* host = focused_();
    return host && host->isKeyDown(keyCode);
}

bool IBusDesktopInput::postKey(const std::string& bundleIdentifier, uint16_t keyCode) {
    auto* host = focused_();
    // The focus may have moved since the caller chose its application. An empty name is refused,
    // so it cannot match a client without one.
    if (!host || bundleIdentifier.empty() || host->client().bundleIdentifier() != bundleIdentifier) return false;
    return host->postKey(keyCode);
}

}  // namespace pinloom::ibus
