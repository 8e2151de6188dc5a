// The lone Shift tap: a Shift pressed and released with no other key or modifier between toggles
// Chinese and English. Both Shift keys held together make neither a tap.
#include "PinloomIME/controller/KeyProcessors.h"

namespace pinloom {

namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;

KeyAnswer PinloomInputController::ShiftToggle::process(const KeyPress& key) {
    const imk::KeyEvent& event = key.event;
    const uint64_t flags = event.modifierFlags;
    const uint16_t code = event.keyCode;
    constexpr uint64_t kBlocking = ModifierFlags::function | ModifierFlags::command | ModifierFlags::option |
                                   ModifierFlags::control | ModifierFlags::capsLock;
    const bool shiftHeld = (flags & ModifierFlags::shift) != 0;
    if ((code != KeyCode::leftShift && code != KeyCode::rightShift) || (flags & kBlocking) != 0) {
        pendingKey.reset();
        isDown = shiftHeld;
        return KeyAnswer::refused;
    }
    if (shiftHeld) {
        if (isDown) {
            // The other Shift is held too: neither press is a lone tap.
            if (pendingKey && *pendingKey != code) pendingKey.reset();
        } else {
            pendingKey = code;
        }
        isDown = true;
        return KeyAnswer::refused;
    }
    const auto taken = pendingKey;
    pendingKey.reset();
    isDown = false;
    if (taken && *taken == code) {
        c_.toggleChineseEnglish(key.client);
        return KeyAnswer::handled;
    }
    return KeyAnswer::refused;
}

}  // namespace pinloom
