// One key tap of a composition: the key it stands for, the character actually typed and where on the
// layout it landed. The input controller builds taps from typed letters; the input session pairs them
// into syllables. Plain value, only compared, never encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "PinloomCore/scheme/KeyboardLayoutModel.h"

namespace pinloom {

struct KeyTapEvent {
    uint8_t exactKey = 0;  // the lower-case letter of a letter key
    uint8_t typedKey = 0;  // the ASCII character typed, case kept
    KeyPoint point;  // in layout units
    double timestamp = 0;
    bool isHardwareKey = false;
    bool isFromSwipe = false;

    KeyTapEvent() = default;
    // `typedKey` takes the value of `exactKey` when absent.
    KeyTapEvent(uint8_t exactKey, KeyPoint point, double timestamp, bool isHardwareKey, bool isFromSwipe,
                std::optional<uint8_t> typedKey = std::nullopt);

    // The tap for one typed character (a grapheme cluster in UTF-8) at the centre of its key; a
    // character without a key on `layout` lands at (0, 0).
    static KeyTapEvent exact(std::string_view character, const KeyboardLayoutModel& layout, double timestamp,
                             bool isHardwareKey);

    // Doubles compare numerically, so a NaN time stamp is never equal.
    bool operator==(const KeyTapEvent&) const = default;
};

}  // namespace pinloom
