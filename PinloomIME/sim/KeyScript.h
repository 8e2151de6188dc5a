// Keys written as text, for the terminal simulator's scripts: every printable ASCII character is the
// key that types it on a US keyboard, and named keys are written in angle brackets, optionally with
// modifiers: <Return>, <Enter>, <Tab>, <Space>, <BackSpace>, <ForwardDelete>, <Escape>, <Left>,
// <Right>, <Up>, <Down>, <PageUp>, <PageDown>, <Home>, <End>, <lt> (the "<" key itself), modifier
// chords such as <Ctrl-Opt-v> or <Shift-Left>, lone presses and releases of Shift: <Shift-down>,
// <Shift-up>, <RightShift-down>, <RightShift-up>, and of the dictation trigger keys: <RightOption-down>,
// <RightOption-up>, <RightControl-down>, <RightControl-up>. A "<" that does not open such a name is the
// "<" key.
#pragma once

#include "PinloomIME/imk/KeyEvent.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::sim {

struct KeyToken {
    enum class Kind { key, shiftPress, modifierPress };
    Kind kind = Kind::key;
    uint16_t keyCode = 0;
    uint64_t modifiers = 0;  // Shift, Control, Option, Command held with the key
    std::string characters;  // what the key types (Shift applied); empty for keys that type nothing
    bool down = true;  // for a Shift or modifier press: pressed or released
    std::string spelling;  // as written in the script
    bool operator==(const KeyToken&) const = default;
};

// The tokens of one line of a script (a line feed is not part of it). Problems (an unknown name, a
// character no key types) are appended to `problems` with their column, and those parts are left out.
std::vector<KeyToken> parseKeyLine(std::string_view line, std::vector<std::string>& problems);

// Turns tokens into the events a keyboard delivers, keeping track of Shift held through
// <Shift-down> ... <Shift-up>: a key becomes its key-down and key-up, a Shift press one modifier change.
class KeyboardState {
public:
    std::vector<imk::KeyEvent> eventsFor(const KeyToken& token, double timestamp);
    bool leftShiftDown() const { return leftShift_; }
    bool rightShiftDown() const { return rightShift_; }

private:
    bool leftShift_ = false;
    bool rightShift_ = false;
    bool rightOption_ = false;
    bool rightControl_ = false;
};

}  // namespace pinloom::sim
