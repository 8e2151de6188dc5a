/*
 * Builds the tap for one typed character and keeps two readings of it: the lower-case key that is
 * looked up on the layout, and the typed byte with its case.
 */
#include "PinloomCore/model/KeyTapEvent.h"

#include "PinloomCore/scheme/PinloomSchema.h"
#include "platform/Unicode.h"

namespace pinloom {

KeyTapEvent::KeyTapEvent(uint8_t exactKey, KeyPoint point, double timestamp, bool isHardwareKey, bool isFromSwipe,
                         std::optional<uint8_t> typedKey)
    : exactKey(exactKey),
      typedKey(typedKey.value_or(exactKey)),
      point(point),
      timestamp(timestamp),
      isHardwareKey(isHardwareKey),
      isFromSwipe(isFromSwipe) {}

KeyTapEvent KeyTapEvent::exact(std::string_view character, const KeyboardLayoutModel& layout, double timestamp,
                               bool isHardwareKey) {
    const std::string lower = unicode::lowercased(character);
    // Only the first byte is kept: é yields 0xC3, which fails the letter test below, so the point
    // stays at (0, 0). Empty text reads as the letter a.
    const uint8_t exactKey = lower.empty() ? asciiLowerA : uint8_t(lower[0]);

    KeyPoint point;
    if (PinloomSchema::isLowercaseLetter(exactKey)) {
        if (const auto& slot = layout.keyByIndex()[exactKey - asciiLowerA]) point = slot->center;
    }

    // A character is ASCII when it is one byte below 0x80; CR LF forms one character and counts as LF.
    uint8_t typedKey = exactKey;
    // "A" gives typedKey 'A' beside exactKey 'a'; é leaves both at 0xC3.
    if (character.size() == 1 && uint8_t(character[0]) < 0x80) typedKey = uint8_t(character[0]);
    else if (character == "\r\n") typedKey = 0x0A;

    return KeyTapEvent(exactKey, point, timestamp, isHardwareKey, false, typedKey);
}

}  // namespace pinloom
