/*
 * Plays key posting against preset state: a refused post changes nothing, an accepted one is
 * recorded before its delivery.
 */
#include "PinloomIME/controller/DesktopInput.h"

namespace pinloom {

bool SimulatedDesktopInput::postKey(const std::string& bundleIdentifier, uint16_t keyCode) {
    if (!postingAllowed || bundleIdentifier.empty() || bundleIdentifier != frontmost) return false;
    posted.push_back({bundleIdentifier, keyCode});
    if (delivery) delivery(posted.back());
    return true;
}

}  // namespace pinloom
