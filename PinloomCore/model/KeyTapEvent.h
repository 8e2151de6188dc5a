// One key tap of a composition: the key it stands for, the character actually typed and where on the
// layout it landed. Taps from a physical keyboard carry their key's centre and are never corrected.
#pragma once

#include <cstdint>
#include <optional>

#include "PinloomCore/scheme/KeyboardLayoutModel.h"

namespace pinloom {

struct KeyTapEvent {
    uint8_t exactKey = 0;  // the lower-case letter of the key the tap names
    uint8_t typedKey = 0;  // the character typed (an upper-case letter keeps its case)
    KeyPoint point;
    double timestamp = 0;
    bool isHardwareKey = false;
    bool isFromSwipe = false;

    KeyTapEvent() = default;
    // `typedKey` defaults to `exactKey`.
    KeyTapEvent(uint8_t exactKey, KeyPoint point, double timestamp, bool isHardwareKey, bool isFromSwipe,
                std::optional<uint8_t> typedKey = std::nullopt)
        : exactKey(exactKey),
          typedKey(typedKey.value_or(exactKey)),
          point(point),
          timestamp(timestamp),
          isHardwareKey(isHardwareKey),
          isFromSwipe(isFromSwipe) {}

    bool operator==(const KeyTapEvent&) const = default;
};

}  // namespace pinloom
