// How the desktop's key events become the input controller's: an IBus key event (key symbol,
// hardware key code, modifier state before the event, press or release) is mapped onto a KeyEvent
// with the ANSI virtual key code of the key's position and the controller's modifier bits. Presses
// and releases of Shift, Control, Alt, Super and Caps Lock become modifier changes carrying the
// flags after the change; `ModifierTracker` remembers which side of each pair is down, for the
// left/right bits. Alt counts as Option, Super as Command, right Alt (or AltGr) as right Option.
#pragma once

#include "PinloomIME/imk/KeyEvent.h"

#include <cstdint>
#include <optional>

namespace pinloom::ibus {

// The left/right device bits of the controller's flags.
namespace DeviceFlags {
inline constexpr uint64_t leftControl = 0x1, leftShift = 0x2, rightShift = 0x4, leftCommand = 0x8, rightCommand = 0x10,
                          leftOption = 0x20, rightOption = 0x40, rightControl = 0x2000;
}

inline constexpr uint16_t kRightCommandKeyCode = 54;

// Which modifier keys are down, as device bits; one per engine, fed every event in order.
class ModifierTracker {
public:
    // The key event for one IBus event; nullopt for a key that has no place on the ANSI keyboard and
    // produces no text (the application gets it as if no input method were there).
    std::optional<imk::KeyEvent> map(uint32_t keyval, uint32_t keycode, uint32_t state, double timestamp);
    // Focus moved: what was held is not known any more.
    void reset() { down_ = 0; }
    uint64_t deviceFlagsDown() const { return down_; }

private:
    uint64_t down_ = 0;
};

// The ANSI virtual key code at an evdev key code (the hardware code IBus reports); nullopt off the
// keyboard's main block and navigation keys.
std::optional<uint16_t> virtualKeyCodeForEvdev(uint32_t keycode);

// The IBus key symbol and evdev key code of a named key (arrows, page keys, Home, End, deletions,
// Return, Tab, Escape, Space) by its virtual key code, for a key the input method posts itself.
struct IBusKey {
    uint32_t keyval = 0;
    uint32_t keycode = 0;
    bool operator==(const IBusKey&) const = default;
};
std::optional<IBusKey> ibusKeyForVirtualKeyCode(uint16_t keyCode);

}  // namespace pinloom::ibus
