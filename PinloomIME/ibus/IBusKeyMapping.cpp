/*
 * Translates IBus key events into the controller's KeyEvents, and a few named virtual key codes
 * back into IBus keys. `ModifierTracker::map` deals with modifier symbols first, then Caps Lock,
 * then ordinary keys, for which it tries the keypad symbol, the hardware position, the named
 * symbol and the US character until one yields a code. The lookup functions hold no state; what
 * lasts between events is `down_`, the side bits of the held modifiers, which goes into the flags
 * of each event returned. Presses and releases therefore have to arrive in order, since a missed
 * release leaves its side bit set until `reset()`.
 */
#include "PinloomIME/ibus/IBusKeyMapping.h"

#include "platform/Unicode.h"

#include <ibus.h>

#include <array>

namespace pinloom::ibus {

namespace {

using namespace imk;

// A modifier key: its virtual code, the class bit it holds and the side bit it sets.
struct ModifierKey {
    uint16_t keyCode;
    uint64_t classFlag;
    uint64_t deviceFlag;
};

// Several symbols share one entry, so a key pressed under one symbol and released under another
// still clears the bit it set: Alt_L down and Meta_L up both act on `leftOption`.
std::optional<ModifierKey> modifierKey(uint32_t keyval) {
    switch (keyval) {
        case IBUS_KEY_Shift_L: return ModifierKey{KeyCode::leftShift, ModifierFlags::shift, DeviceFlags::leftShift};
        case IBUS_KEY_Shift_R: return ModifierKey{KeyCode::rightShift, ModifierFlags::shift, DeviceFlags::rightShift};
        case IBUS_KEY_Control_L:
            return ModifierKey{KeyCode::leftControl, ModifierFlags::control, DeviceFlags::leftControl};
        case IBUS_KEY_Control_R:
            return ModifierKey{KeyCode::rightControl, ModifierFlags::control, DeviceFlags::rightControl};
        case IBUS_KEY_Alt_L:
        case IBUS_KEY_Meta_L: return ModifierKey{KeyCode::leftOption, ModifierFlags::option, DeviceFlags::leftOption};
        case IBUS_KEY_Alt_R:
        case IBUS_KEY_Meta_R:
        case IBUS_KEY_ISO_Level3_Shift:
            return ModifierKey{KeyCode::rightOption, ModifierFlags::option, DeviceFlags::rightOption};
        case IBUS_KEY_Super_L: return ModifierKey{KeyCode::command, ModifierFlags::command, DeviceFlags::leftCommand};
        case IBUS_KEY_Super_R:
            return ModifierKey{kRightCommandKeyCode, ModifierFlags::command, DeviceFlags::rightCommand};
        default: return std::nullopt;
    }
}

// The class flags of an IBus state, without the side bits.
uint64_t classFlags(uint32_t state) {
    // Super may be reported through its own bit or through Mod4, so either one sets the command
    // flag.
    uint64_t flags = 0;
    if (state & IBUS_SHIFT_MASK) flags |= ModifierFlags::shift;
    if (state & IBUS_LOCK_MASK) flags |= ModifierFlags::capsLock;
    if (state & IBUS_CONTROL_MASK) flags |= ModifierFlags::control;
    if (state & IBUS_MOD1_MASK) flags |= ModifierFlags::option;
    if (state & (IBUS_SUPER_MASK | IBUS_MOD4_MASK)) flags |= ModifierFlags::command;
    return flags;
}

// Which side bits make up each class.
constexpr std::array<std::pair<uint64_t, uint64_t>, 4> kSides{{
    {ModifierFlags::shift, DeviceFlags::leftShift | DeviceFlags::rightShift},
    {ModifierFlags::control, DeviceFlags::leftControl | DeviceFlags::rightControl},
    {ModifierFlags::option, DeviceFlags::leftOption | DeviceFlags::rightOption},
    {ModifierFlags::command, DeviceFlags::leftCommand | DeviceFlags::rightCommand},
}};

// Matched by symbol and not by position, because a hit here is also what makes `map` add the
// `numericPad` flag.
std::optional<uint16_t> keypadCode(uint32_t keyval) {
    if (keyval >= IBUS_KEY_KP_0 && keyval <= IBUS_KEY_KP_9) {
        // The digit codes are not one run: 90 is left out between 7 and 8, so they cannot be
        // computed by adding to 82. KP_7 reads 89 and KP_8 reads 91. The index relies on the
        // symbols KP_0 to KP_9 being consecutive.
        static constexpr uint16_t kDigits[] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
        return kDigits[keyval - IBUS_KEY_KP_0];
    }
    switch (keyval) {
        case IBUS_KEY_KP_Enter: return KeyCode::keypadEnter;
        case IBUS_KEY_KP_Decimal: return 65;
        case IBUS_KEY_KP_Multiply: return 67;
        case IBUS_KEY_KP_Add: return 69;
        case IBUS_KEY_KP_Divide: return 75;
        case IBUS_KEY_KP_Subtract: return 78;
        case IBUS_KEY_KP_Equal: return 81;
        default: return std::nullopt;
    }
}

// The named keys by symbol, for an event that comes without a usable hardware code.
std::optional<uint16_t> namedKeyCode(uint32_t keyval) {
    // `map` gets here when neither the keypad symbol nor the hardware code gave an answer. Left
    // with keycode 0, for example, finds no position in the evdev table and is recognised by its
    // symbol. ISO_Left_Tab is the symbol Shift+Tab usually produces, so it shares the Tab key.
    switch (keyval) {
        case IBUS_KEY_Escape: return KeyCode::escape;
        case IBUS_KEY_Return: return KeyCode::returnKey;
        case IBUS_KEY_Tab:
        case IBUS_KEY_ISO_Left_Tab: return KeyCode::tab;
        case IBUS_KEY_BackSpace: return KeyCode::deleteKey;
        case IBUS_KEY_Delete: return KeyCode::forwardDelete;
        case IBUS_KEY_Home: return KeyCode::home;
        case IBUS_KEY_End: return KeyCode::end;
        case IBUS_KEY_Page_Up: return KeyCode::pageUp;
        case IBUS_KEY_Page_Down: return KeyCode::pageDown;
        case IBUS_KEY_Left: return KeyCode::leftArrow;
        case IBUS_KEY_Right: return KeyCode::rightArrow;
        case IBUS_KEY_Up: return KeyCode::upArrow;
        case IBUS_KEY_Down: return KeyCode::downArrow;
        default: return std::nullopt;
    }
}

// Supplies the text of keys whose symbol has no printable character. A key not listed, such as an
// arrow, gets an empty string; `map` still returns an event for it as long as a key code was
// found.
std::string controlCharacter(uint32_t keyval) {
    switch (keyval) {
        case IBUS_KEY_Return:
        case IBUS_KEY_KP_Enter: return "\r";
        case IBUS_KEY_Tab: return "\t";
        case IBUS_KEY_ISO_Left_Tab: return "\x19";
        case IBUS_KEY_BackSpace: return "\x7f";
        case IBUS_KEY_Escape: return "\x1b";
        default: return {};
    }
}

}  // namespace

// Works by position and ignores the layout: evdev code 30 is `KeyCode::a` whatever letter the
// active layout types there. The dense low codes come from the table, the scattered higher ones
// from the switch.
std::optional<uint16_t> virtualKeyCodeForEvdev(uint32_t keycode) {
    // Indexed by evdev code; 0xFFFF where the ANSI block has no such key.
    static constexpr uint16_t kNone = 0xFFFF;
    // The place in the list is the evdev code, so inserting or dropping an entry would shift all
    // the keys after it. Entry 55 is the keypad's multiply key and has to agree with the 67 in
    // `keypadCode`.
    static constexpr uint16_t kTable[] = {kNone,
                                          KeyCode::escape,
                                          KeyCode::digit1,
                                          KeyCode::digit2,
                                          KeyCode::digit3,
                                          KeyCode::digit4,
                                          KeyCode::digit5,
                                          KeyCode::digit6,
                                          KeyCode::digit7,
                                          KeyCode::digit8,
                                          KeyCode::digit9,
                                          KeyCode::digit0,
                                          KeyCode::minus,
                                          KeyCode::equal,
                                          KeyCode::deleteKey,
                                          KeyCode::tab,
                                          KeyCode::q,
                                          KeyCode::w,
                                          KeyCode::e,
                                          KeyCode::r,
                                          KeyCode::t,
                                          KeyCode::y,
                                          KeyCode::u,
                                          KeyCode::i,
                                          KeyCode::o,
                                          KeyCode::p,
                                          KeyCode::leftBracket,
                                          KeyCode::rightBracket,
                                          KeyCode::returnKey,
                                          KeyCode::leftControl,
                                          KeyCode::a,
                                          KeyCode::s,
                                          KeyCode::d,
                                          KeyCode::f,
                                          KeyCode::g,
                                          KeyCode::h,
                                          KeyCode::j,
                                          KeyCode::k,
                                          KeyCode::l,
                                          KeyCode::semicolon,
                                          KeyCode::quote,
                                          KeyCode::grave,
                                          KeyCode::leftShift,
                                          KeyCode::backslash,
                                          KeyCode::z,
                                          KeyCode::x,
                                          KeyCode::c,
                                          KeyCode::v,
                                          KeyCode::b,
                                          KeyCode::n,
                                          KeyCode::m,
                                          KeyCode::comma,
                                          KeyCode::period,
                                          KeyCode::slash,
                                          KeyCode::rightShift,
                                          67,
                                          KeyCode::leftOption,
                                          KeyCode::space,
                                          KeyCode::capsLock};
    // The table has 59 entries, so 58 (Caps Lock) is the last code read from it. The marker
    // becomes nullopt here and does not leave as a key code, which lets `map` go on to its other
    // lookups.
    if (keycode < std::size(kTable)) {
        if (kTable[keycode] == kNone) return std::nullopt;
        return kTable[keycode];
    }
    switch (keycode) {
        case 96: return KeyCode::keypadEnter;
        case 97: return KeyCode::rightControl;
        case 100: return KeyCode::rightOption;
        case 102: return KeyCode::home;
        case 103: return KeyCode::upArrow;
        case 104: return KeyCode::pageUp;
        case 105: return KeyCode::leftArrow;
        case 106: return KeyCode::rightArrow;
        case 107: return KeyCode::end;
        case 108: return KeyCode::downArrow;
        case 109: return KeyCode::pageDown;
        case 111: return KeyCode::forwardDelete;
        case 125: return KeyCode::command;
        case 126: return kRightCommandKeyCode;
        default: return std::nullopt;
    }
}

// The reverse of `virtualKeyCodeForEvdev` for these keys: each hardware code written here leads
// back to the same virtual code there, as 106 does for the right arrow. A change to one side needs
// the same change on the other.
std::optional<IBusKey> ibusKeyForVirtualKeyCode(uint16_t keyCode) {
    switch (keyCode) {
        case KeyCode::leftArrow: return IBusKey{IBUS_KEY_Left, 105};
        case KeyCode::rightArrow: return IBusKey{IBUS_KEY_Right, 106};
        case KeyCode::upArrow: return IBusKey{IBUS_KEY_Up, 103};
        case KeyCode::downArrow: return IBusKey{IBUS_KEY_Down, 108};
        case KeyCode::home: return IBusKey{IBUS_KEY_Home, 102};
        case KeyCode::end: return IBusKey{IBUS_KEY_End, 107};
        case KeyCode::pageUp: return IBusKey{IBUS_KEY_Page_Up, 104};
        case KeyCode::pageDown: return IBusKey{IBUS_KEY_Page_Down, 109};
        case KeyCode::forwardDelete: return IBusKey{IBUS_KEY_Delete, 111};
        case KeyCode::deleteKey: return IBusKey{IBUS_KEY_BackSpace, 14};
        case KeyCode::returnKey: return IBusKey{IBUS_KEY_Return, 28};
        case KeyCode::tab: return IBusKey{IBUS_KEY_Tab, 15};
        case KeyCode::escape: return IBusKey{IBUS_KEY_Escape, 1};
        case KeyCode::space: return IBusKey{IBUS_KEY_space, 57};
        default: return std::nullopt;
    }
}

// Modifier symbols have to be dealt with before ordinary keys. Left Shift also has a position in
// the evdev table (42) and would otherwise come out as a plain key down instead of `flagsChanged`.
std::optional<imk::KeyEvent> ModifierTracker::map(uint32_t keyval, uint32_t keycode, uint32_t state, double timestamp) {
    const bool release = (state & IBUS_RELEASE_MASK) != 0;
    KeyEvent event;
    event.timestamp = timestamp;
    uint64_t flags = classFlags(state);

    if (const auto modifier = modifierKey(keyval)) {
        if (release) down_ &= ~modifier->deviceFlag;
        else down_ |= modifier->deviceFlag;
        // The state is the one before the event: the changed class follows the keys still down.
        for (const auto& [classFlag, sides] : kSides) {
            // Only the class of the changed key is recomputed. A Control held since before
            // `reset()` is missing from `down_` but present in the state, so the other classes
            // keep what the state says.
            if (classFlag != modifier->classFlag) continue;
            // With both Shifts down, `down_` holds 0x2 | 0x4 = 0x6. Releasing the left one leaves
            // 0x4 and the class stays on; releasing the right one leaves 0, and the class is
            // cleared although the state still reports Shift.
            if (down_ & sides) flags |= classFlag;
            else flags &= ~classFlag;
        }
        event.type = EventType::flagsChanged;
        event.keyCode = modifier->keyCode;
        event.modifierFlags = flags | down_;
        return event;
    }
    if (keyval == IBUS_KEY_Caps_Lock) {
        if (release) return std::nullopt;  // the lock changes on the press
        event.type = EventType::flagsChanged;
        event.keyCode = KeyCode::capsLock;
        // The state shows the lock before the press, so flipping the bit gives the lock after it:
        // off becomes on, and on becomes off. Caps Lock has no side bit and leaves `down_` alone.
        event.modifierFlags = (flags ^ ModifierFlags::capsLock) | down_;
        return event;
    }

    event.type = release ? EventType::keyUp : EventType::keyDown;
    event.modifierFlags = flags | down_;
    // The keypad symbol goes first because the position alone would lose the flag: evdev 96 also
    // leads to `keypadEnter`, but without `numericPad`.
    std::optional<uint16_t> code = keypadCode(keyval);
    if (code) event.modifierFlags |= ModifierFlags::numericPad;
    // Position wins over symbol. On a French layout evdev 16 types "a" but gets `KeyCode::q`,
    // while the text stays "a".
    if (!code) code = virtualKeyCodeForEvdev(keycode);
    if (!code) code = namedKeyCode(keyval);
    const uint32_t character = ibus_keyval_to_unicode(keyval);
    std::string text;
    // Zero (a symbol without a character), control codes and 0x7F all fail this test and take
    // their text from `controlCharacter`.
    if (character >= 0x20 && character != 0x7F) text = unicode::fromScalar(static_cast<char32_t>(character));
    else text = controlCharacter(keyval);
    // Last resort for an ASCII character without a known position: its code is looked up as if
    // typed on a US keyboard.
    if (!code && character >= 0x20 && character < 0x7F)
        if (const auto us = usKeyForCharacter(static_cast<char>(character))) code = us->keyCode;
    // An "é" with keycode 0 goes on with its text under the placeholder code. An F5 has neither a
    // code nor a text here, so nullopt is returned.
    if (!code) {
        if (text.empty()) return std::nullopt;
        code = 0xFFFF;  // text from a key the ANSI block does not have (another layout's letter)
    }
    // A numeric range test: codes from `home` to `upArrow` gain the function flag, and the
    // placeholder 0xFFFF lies above them.
    if (*code >= KeyCode::home && *code <= KeyCode::upArrow) event.modifierFlags |= ModifierFlags::function;
    event.keyCode = *code;
    event.characters = text;
    // Starts out equal to the typed text and is replaced below only for a single ASCII character
    // under Control or Option. On a Dvorak layout the key at evdev 46 types "j", so Control with
    // it reports the US "c". A Cyrillic letter is not ASCII and stays as typed.
    event.charactersIgnoringModifiers = text;
    // Control and Alt change what a key types on some layouts; the controller reads the key's own
    // character (Shift applied) from here.
    if (const char us = usCharacter(*code, (flags & ModifierFlags::shift) != 0);
        us != 0 && text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80 &&
        (flags & (ModifierFlags::control | ModifierFlags::option)))
        event.charactersIgnoringModifiers = std::string(1, us);
    return event;
}

}  // namespace pinloom::ibus
