/*
 * Turns script text into keyboard events in two steps. parseKeyLine reads a line from left to
 * right and makes each bracketed name or printable character a token, reporting what it cannot
 * read and going on. KeyboardState then expands tokens into events, adding the modifiers that
 * earlier press tokens left held. That state lives across calls, so tokens must be passed in
 * script order to the same object; parsing keeps nothing between lines.
 */
#include "PinloomIME/sim/KeyScript.h"

#include "platform/Unicode.h"

#include <array>
#include <cctype>
#include <optional>

namespace pinloom::sim {

namespace KeyCode = imk::KeyCode;
namespace ModifierFlags = imk::ModifierFlags;

namespace {

// Longest name between the brackets, modifiers included.
constexpr size_t kMaxNameLength = 40;

struct NamedKey {
    std::string_view name;
    uint16_t keyCode;
    char32_t character;  // 0: types nothing
    uint64_t flags;  // flags the keyboard sets for the key itself
};

constexpr uint64_t kArrowFlags = ModifierFlags::numericPad | ModifierFlags::function;

// Searched by name in namedToken and by key code in keyFlags; the first match wins. The array size
// must follow the list, since a larger one would leave zeroed entries with an empty name.
constexpr std::array<NamedKey, 17> kNamedKeys{{
    {"Return", KeyCode::returnKey, U'\r', 0},
    {"Enter", KeyCode::keypadEnter, 0x03, ModifierFlags::numericPad},
    {"Tab", KeyCode::tab, U'\t', 0},
    {"Space", KeyCode::space, U' ', 0},
    {"BackSpace", KeyCode::deleteKey, 0x7F, 0},
    {"ForwardDelete", KeyCode::forwardDelete, 0xF728, ModifierFlags::function},
    {"Escape", KeyCode::escape, 0x1B, 0},
    {"Left", KeyCode::leftArrow, 0xF702, kArrowFlags},
    {"Right", KeyCode::rightArrow, 0xF703, kArrowFlags},
    {"Up", KeyCode::upArrow, 0xF700, kArrowFlags},
    {"Down", KeyCode::downArrow, 0xF701, kArrowFlags},
    {"PageUp", KeyCode::pageUp, 0xF72C, ModifierFlags::function},
    {"PageDown", KeyCode::pageDown, 0xF72D, ModifierFlags::function},
    {"Home", KeyCode::home, 0xF729, ModifierFlags::function},
    {"End", KeyCode::end, 0xF72B, ModifierFlags::function},
    {"lt", KeyCode::comma, U'<', ModifierFlags::shift},
    {"gt", KeyCode::period, U'>', ModifierFlags::shift},
}};

// The cast matters for UTF-8 bytes, which can be negative as char, and std::isalnum does not
// accept such values.
bool isNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Finds the US key for c and adds Shift when the character needs it. The token types c exactly as
// given, so a caller that wants a capital must pass one.
std::optional<KeyToken> characterToken(char c, uint64_t modifiers, std::string spelling) {
    const auto key = imk::usKeyForCharacter(c);
    if (!key) return std::nullopt;
    KeyToken token;
    token.keyCode = key->keyCode;
    token.modifiers = modifiers | (key->shifted ? ModifierFlags::shift : 0);
    token.characters = std::string(1, c);
    token.spelling = std::move(spelling);
    return token;
}

// The token of a bracketed name without its brackets; nullopt for a name that means nothing.
std::optional<KeyToken> namedToken(std::string_view name) {
    const std::string spelling = "<" + std::string(name) + ">";
    // Checked before prefixes are stripped: otherwise <Shift-down> would lose "Shift-" and be
    // looked up as "down", which names no key.
    if (name == "Shift-down" || name == "Shift-up" || name == "RightShift-down" || name == "RightShift-up") {
        KeyToken token;
        token.kind = KeyToken::Kind::shiftPress;
        token.keyCode = name.starts_with("Right") ? KeyCode::rightShift : KeyCode::leftShift;
        token.down = name.ends_with("down");
        token.spelling = spelling;
        return token;
    }
    if (name == "RightOption-down" || name == "RightOption-up" || name == "RightControl-down" ||
        name == "RightControl-up") {
        KeyToken token;
        token.kind = KeyToken::Kind::modifierPress;
        token.keyCode = name.starts_with("RightOption") ? KeyCode::rightOption : KeyCode::rightControl;
        token.down = name.ends_with("down");
        token.spelling = spelling;
        return token;
    }
    uint64_t modifiers = 0;
    static constexpr std::pair<std::string_view, uint64_t> kPrefixes[] = {{"Shift-", ModifierFlags::shift},
                                                                          {"Ctrl-", ModifierFlags::control},
                                                                          {"Opt-", ModifierFlags::option},
                                                                          {"Cmd-", ModifierFlags::command}};
    // Passes repeat until one strips nothing, so modifiers may come in any order: "Opt-Ctrl-v"
    // loses "Opt-" in the first pass and "Ctrl-" in the second, leaving "v". The size test keeps
    // at least one character for the key.
    for (bool matched = true; matched;) {
        matched = false;
        for (const auto& [prefix, flag] : kPrefixes) {
            if (name.size() > prefix.size() && name.starts_with(prefix)) {
                modifiers |= flag;
                name.remove_prefix(prefix.size());
                matched = true;
            }
        }
    }
    for (const auto& key : kNamedKeys) {
        if (key.name != name) continue;
        KeyToken token;
        token.keyCode = key.keyCode;
        // Takes only Shift from the key's own flags, as <lt> needs; numericPad and function are
        // added by keyFlags when the event is made.
        token.modifiers = modifiers | (key.flags & ModifierFlags::shift);
        token.characters = key.character ? unicode::fromScalar(key.character) : std::string();
        token.spelling = spelling;
        return token;
    }
    // A modifier chord on a plain character: <Ctrl-Opt-v>, <Shift-a>.
    if (modifiers != 0 && name.size() == 1) {
        // <Shift-a> becomes "A", so the typed text agrees with the Shift flag; <Ctrl-a> keeps "a".
        char c = name.front();
        if ((modifiers & ModifierFlags::shift) && std::islower(static_cast<unsigned char>(c)))
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return characterToken(c, modifiers, spelling);
    }
    // A single character without a modifier ends here too, so <a> is reported as unknown.
    return std::nullopt;
}

// Shift is left out because the key code alone does not imply it: "," and <lt> share
// KeyCode::comma, and "," must not arrive with Shift.
uint64_t keyFlags(uint16_t keyCode) {
    for (const auto& key : kNamedKeys)
        if (key.keyCode == keyCode) return key.flags & ~ModifierFlags::shift;
    return 0;
}

}  // namespace

std::vector<KeyToken> parseKeyLine(std::string_view line, std::vector<std::string>& problems) {
    std::vector<KeyToken> tokens;
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        // Counted in bytes from 1, so a character of three UTF-8 bytes moves later columns by
        // three.
        const std::string column = "column " + std::to_string(i + 1);
        if (c == '<') {
            size_t end = i + 1;
            while (end < line.size() && end - i - 1 <= kMaxNameLength && isNameCharacter(line[end])) ++end;
            // "<>" and "<3>" fail this test, and their "<" is then typed as a plain key. In
            // "a<Left>b", i is 1 and end stops at 6, which gives the name "Left" and continues at
            // 7.
            const bool bracketed = end < line.size() && line[end] == '>' && end > i + 1 &&
                                   std::isalpha(static_cast<unsigned char>(line[i + 1]));
            if (bracketed) {
                const std::string_view name = line.substr(i + 1, end - i - 1);
                if (auto token = namedToken(name)) {
                    tokens.push_back(std::move(*token));
                } else {
                    problems.push_back(column + ": no key is called <" + std::string(name) + ">");
                }
                i = end + 1;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            // The dereference relies on usKeyForCharacter knowing every character from 0x20 to
            // 0x7E.
            tokens.push_back(*characterToken(c, 0, std::string(1, c)));
            ++i;
            continue;
        }
        // A character of no US key: skip the whole UTF-8 sequence.
        size_t next = i + 1;
        while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
        problems.push_back(column + ": no key types \"" + std::string(line.substr(i, next - i)) + "\"");
        i = next;
    }
    return tokens;
}

// A modifier press updates the held keys before its flags are built, so the event shows the state
// after the change. A key's down and up share the one timestamp.
std::vector<imk::KeyEvent> KeyboardState::eventsFor(const KeyToken& token, double timestamp) {
    // The device bits of the two Shift keys, as the keyboard reports them beside the Shift flag.
    constexpr uint64_t kLeftShiftBit = 0x2;
    constexpr uint64_t kRightShiftBit = 0x4;
    if (token.kind == KeyToken::Kind::shiftPress) {
        (token.keyCode == KeyCode::rightShift ? rightShift_ : leftShift_) = token.down;
        imk::KeyEvent event;
        event.type = imk::EventType::flagsChanged;
        event.keyCode = token.keyCode;
        // With both Shifts held, releasing the left one still reports Shift, now with only the
        // right bit beside it; the flag goes with the last release.
        event.modifierFlags = (leftShift_ || rightShift_ ? ModifierFlags::shift : 0) |
                              (leftShift_ ? kLeftShiftBit : 0) | (rightShift_ ? kRightShiftBit : 0);
        event.timestamp = timestamp;
        return {event};
    }
    // The side bits of the right Option and right Control keys.
    constexpr uint64_t kRightOptionBit = 0x40;
    constexpr uint64_t kRightControlBit = 0x2000;
    if (token.kind == KeyToken::Kind::modifierPress) {
        (token.keyCode == KeyCode::rightOption ? rightOption_ : rightControl_) = token.down;
        imk::KeyEvent event;
        event.type = imk::EventType::flagsChanged;
        event.keyCode = token.keyCode;
        event.modifierFlags = (leftShift_ || rightShift_ ? ModifierFlags::shift : 0) |
                              (leftShift_ ? kLeftShiftBit : 0) | (rightShift_ ? kRightShiftBit : 0) |
                              (rightOption_ ? ModifierFlags::option | kRightOptionBit : 0) |
                              (rightControl_ ? ModifierFlags::control | kRightControlBit : 0);
        event.timestamp = timestamp;
        return {event};
    }
    const bool shiftHeld = leftShift_ || rightShift_;
    imk::KeyEvent down;
    down.type = imk::EventType::keyDown;
    down.keyCode = token.keyCode;
    // The token of <Left> carries no modifiers; its numericPad and function flags join here,
    // together with whatever is held.
    down.modifierFlags = token.modifiers | keyFlags(token.keyCode) | (shiftHeld ? ModifierFlags::shift : 0) |
                         (leftShift_ ? kLeftShiftBit : 0) | (rightShift_ ? kRightShiftBit : 0) |
                         (rightOption_ ? ModifierFlags::option | kRightOptionBit : 0) |
                         (rightControl_ ? ModifierFlags::control | kRightControlBit : 0);
    std::string characters = token.characters;
    // The size is in bytes: an arrow's character such as 0xF702 takes three in UTF-8 and is left
    // alone. With Shift held "a" becomes "A", while an already shifted "A" and the space stay as
    // they are.
    if (shiftHeld && token.kind == KeyToken::Kind::key && characters.size() == 1) {
        // Shift held through <Shift-down> types the key's shifted character.
        const auto key = imk::usKeyForCharacter(characters.front());
        if (key && !key->shifted && key->keyCode != KeyCode::space)
            characters = std::string(1, imk::usCharacter(key->keyCode, true));
    }
    down.characters = characters;
    down.charactersIgnoringModifiers = characters;
    down.timestamp = timestamp;
    imk::KeyEvent up = down;
    up.type = imk::EventType::keyUp;
    return {down, up};
}

}  // namespace pinloom::sim
