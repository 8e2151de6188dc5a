// The double-pinyin key scheme: every syllable is two letter keys (initial, final). Holds the syllable
// table and its numbering (IDs 0-415 in code order, stored in every compiled dictionary), look-ups from
// key pairs, codes and full-pinyin spellings, and the radical hints of the auxiliary-code keys.
// All tables are built once on first use and are immutable; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

inline constexpr uint8_t asciiLowerA = 0x61;
inline constexpr uint8_t asciiLowerZ = 0x7A;
inline constexpr int alphabetCount = 26;
inline constexpr uint16_t invalidSyllableID = 0xFFFF;

struct PinloomSyllableInfo {
    uint16_t id = 0;
    uint8_t firstKey = 0;
    uint8_t secondKey = 0;
    std::string code;
    std::string fullPinyin;

    PinloomSyllableInfo() = default;
    // Derives `code` from the two key bytes (empty when either is not ASCII).
    PinloomSyllableInfo(uint16_t id, uint8_t firstKey, uint8_t secondKey, std::string fullPinyin);
    bool operator==(const PinloomSyllableInfo&) const = default;
};

namespace PinloomSchema {

const std::vector<PinloomSyllableInfo>& allSyllables();
int syllableCount();
const PinloomSyllableInfo* info(uint16_t syllableID);

constexpr bool isLowercaseLetter(uint8_t byte) { return byte >= asciiLowerA && byte <= asciiLowerZ; }

// The per-tap look-ups: a range check and one table index.
std::optional<uint16_t> syllableID(uint8_t first, uint8_t second);
bool isValidPair(uint8_t first, uint8_t second);
std::span<const uint8_t> validFinals(uint8_t initial);

std::optional<uint16_t> syllableIDForPinloomCode(std::string_view code);
std::optional<uint16_t> syllableIDForFullPinyin(std::string_view spelling);
std::optional<std::string> convertFullPinyinToPinloom(std::string_view spelling);

const std::map<uint8_t, std::string>& auxRadicalDisplayHints();
std::string radicalHint(uint8_t auxKey);

}  // namespace PinloomSchema

}  // namespace pinloom
