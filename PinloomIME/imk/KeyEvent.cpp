/*
 * Translates between characters and US-layout keys in both directions from one shared table, so
 * the two lookups agree with each other. Both scan it from the top and handle the space key before
 * the scan, since it types the same with and without Shift.
 */
#include "PinloomIME/imk/KeyEvent.h"

#include <array>

namespace pinloom::imk {

namespace {

struct KeyCharacters {
    uint16_t keyCode;
    char plain;
    char shifted;
};

// The 47 rows are 26 letters, 10 digits and 11 punctuation keys. The size must match the rows: a
// missing one would be filled with zeros, and the character 0 would then be found as key code 0,
// which is KeyCode::a.
constexpr std::array<KeyCharacters, 47> kUsLayout{{
    {KeyCode::a, 'a', 'A'},           {KeyCode::b, 'b', 'B'},
    {KeyCode::c, 'c', 'C'},           {KeyCode::d, 'd', 'D'},
    {KeyCode::e, 'e', 'E'},           {KeyCode::f, 'f', 'F'},
    {KeyCode::g, 'g', 'G'},           {KeyCode::h, 'h', 'H'},
    {KeyCode::i, 'i', 'I'},           {KeyCode::j, 'j', 'J'},
    {KeyCode::k, 'k', 'K'},           {KeyCode::l, 'l', 'L'},
    {KeyCode::m, 'm', 'M'},           {KeyCode::n, 'n', 'N'},
    {KeyCode::o, 'o', 'O'},           {KeyCode::p, 'p', 'P'},
    {KeyCode::q, 'q', 'Q'},           {KeyCode::r, 'r', 'R'},
    {KeyCode::s, 's', 'S'},           {KeyCode::t, 't', 'T'},
    {KeyCode::u, 'u', 'U'},           {KeyCode::v, 'v', 'V'},
    {KeyCode::w, 'w', 'W'},           {KeyCode::x, 'x', 'X'},
    {KeyCode::y, 'y', 'Y'},           {KeyCode::z, 'z', 'Z'},
    {KeyCode::digit1, '1', '!'},      {KeyCode::digit2, '2', '@'},
    {KeyCode::digit3, '3', '#'},      {KeyCode::digit4, '4', '$'},
    {KeyCode::digit5, '5', '%'},      {KeyCode::digit6, '6', '^'},
    {KeyCode::digit7, '7', '&'},      {KeyCode::digit8, '8', '*'},
    {KeyCode::digit9, '9', '('},      {KeyCode::digit0, '0', ')'},
    {KeyCode::minus, '-', '_'},       {KeyCode::equal, '=', '+'},
    {KeyCode::leftBracket, '[', '{'}, {KeyCode::rightBracket, ']', '}'},
    {KeyCode::backslash, '\\', '|'},  {KeyCode::semicolon, ';', ':'},
    {KeyCode::quote, '\'', '"'},      {KeyCode::comma, ',', '<'},
    {KeyCode::period, '.', '>'},      {KeyCode::slash, '/', '?'},
    {KeyCode::grave, '`', '~'},
}};

}  // namespace

std::optional<UsKey> usKeyForCharacter(char character) {
    if (character == ' ') return UsKey{KeyCode::space, false};
    // 'A' gives key code 0 with Shift, and '1' gives 18 without it.
    for (const auto& key : kUsLayout) {
        if (key.plain == character) return UsKey{key.keyCode, false};
        if (key.shifted == character) return UsKey{key.keyCode, true};
    }
    // Control characters such as tab, and bytes outside ASCII, end here.
    return std::nullopt;
}

char usCharacter(uint16_t keyCode, bool shifted) {
    if (keyCode == KeyCode::space) return ' ';
    for (const auto& key : kUsLayout)
        if (key.keyCode == keyCode) return shifted ? key.shifted : key.plain;
    // For instance returnKey (36), which has no row.
    return 0;
}

}  // namespace pinloom::imk
