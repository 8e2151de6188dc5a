// One keyboard event as the input controller receives it. Key codes are the hardware virtual key
// codes of the ANSI keyboard and modifier flags are the bits the routing rules are written in; a host
// maps its own events onto these, so the controller reads the same numbers everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pinloom::imk {

enum class EventType : uint16_t { keyDown = 10, keyUp = 11, flagsChanged = 12 };

// The event kinds a controller asks for, as a mask of 1 << type.
inline constexpr uint64_t eventMask(EventType type) { return uint64_t{1} << static_cast<uint16_t>(type); }

namespace ModifierFlags {
inline constexpr uint64_t capsLock = 0x10000;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t numericPad = 0x200000;
inline constexpr uint64_t function = 0x800000;
// Bits below this say which of two keys (left or right) is down; the flags without them are the
// device-independent flags.
inline constexpr uint64_t deviceDependentMask = 0xFFFF;
}  // namespace ModifierFlags

namespace KeyCode {
inline constexpr uint16_t a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9, b = 11, q = 12, w = 13,
                          e = 14, r = 15, y = 16, t = 17, o = 31, u = 32, i = 34, p = 35, l = 37, j = 38, k = 40,
                          n = 45, m = 46;
inline constexpr uint16_t digit1 = 18, digit2 = 19, digit3 = 20, digit4 = 21, digit6 = 22, digit5 = 23, equal = 24,
                          digit9 = 25, digit7 = 26, minus = 27, digit8 = 28, digit0 = 29, rightBracket = 30,
                          leftBracket = 33, quote = 39, semicolon = 41, backslash = 42, comma = 43, slash = 44,
                          period = 47, grave = 50;
inline constexpr uint16_t returnKey = 36, tab = 48, space = 49, deleteKey = 51, escape = 53, command = 55,
                          leftShift = 56, capsLock = 57, leftOption = 58, leftControl = 59, rightShift = 60,
                          rightOption = 61, rightControl = 62, function = 63, keypadEnter = 76, home = 115,
                          pageUp = 116, forwardDelete = 117, end = 119, pageDown = 121, leftArrow = 123,
                          rightArrow = 124, downArrow = 125, upArrow = 126;
}  // namespace KeyCode

struct KeyEvent {
    EventType type = EventType::keyDown;
    uint16_t keyCode = 0;
    uint64_t modifierFlags = 0;
    // UTF-8 text the key produces with its modifiers, and without them (Shift still applies).
    std::string characters;
    std::string charactersIgnoringModifiers;
    bool isARepeat = false;
    double timestamp = 0;  // seconds of system uptime
    bool operator==(const KeyEvent&) const = default;

    uint64_t deviceIndependentFlags() const { return modifierFlags & ~ModifierFlags::deviceDependentMask; }
    bool has(uint64_t flag) const { return (modifierFlags & flag) != 0; }
};

// Where a printable ASCII character sits on a US keyboard: its key and whether Shift makes it.
struct UsKey {
    uint16_t keyCode;
    bool shifted;
    bool operator==(const UsKey&) const = default;
};
std::optional<UsKey> usKeyForCharacter(char character);
// The unshifted and shifted characters of a key of the US layout; 0 for a key that types none.
char usCharacter(uint16_t keyCode, bool shifted);

}  // namespace pinloom::imk
