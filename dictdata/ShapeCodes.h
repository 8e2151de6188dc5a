// Shape (auxiliary) codes of Han characters. A character's first key is the initial key of the
// reading of the first component of its first-level split, the second key the same for the last
// component (zh, ch, sh give v, i, u; a reading without initial gives its first letter). A
// component without a reading is split further; a character that does not split takes its own
// reading as first key and has no second key. Two aliases make the keys easier to guess: a
// zh/ch/sh first key is also listed under z/c/s, and a 口-shaped component under both k and o.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pinloom::dictdata {

struct CharShapeCode {
    std::vector<uint8_t> firstKeys;  // the shown key first, then aliases
    std::vector<uint8_t> secondKeys;  // empty when the character has no second key
    std::vector<std::string> components;  // labels of the first and last component, in that order
    bool operator==(const CharShapeCode&) const = default;
};

class ShapeCodeTable {
public:
    // "X:type(a,b,...)" lines of the decomposition data; other lines are counted and ignored.
    void addDecompositionLine(std::string_view line);
    // "U+XXXX<TAB>kField<TAB>value" lines of the Unihan readings.
    void addUnihanLine(std::string_view line);
    // "2E85 ; 4EBB # ..." lines mapping radical forms to unified ideographs.
    void addEquivalentLine(std::string_view line);

    std::optional<CharShapeCode> code(char32_t character) const;

    // The readings Unihan gives a character (toneless full pinyin, primary first), for characters
    // the word list lacks.
    std::vector<std::string> unihanReadings(char32_t character) const;

    int64_t decompositionCount() const { return int64_t(decompositions_.size()); }
    int64_t unparsedDecompositionLines() const { return unparsed_; }

private:
    struct Decomposition {
        std::string type;
        std::vector<std::string> parts;
    };
    struct Readings {
        std::string mandarin, hanyu, tghz, xhc;  // first reading of each field, with tone marks
        std::vector<std::string> all;  // toneless, primary first, no duplicates
    };
    std::optional<std::vector<uint8_t>> keysOfComponent(const std::string& part, bool first, int depth,
                                                        std::string& label) const;
    std::optional<std::string> readingOf(char32_t scalar) const;
    std::string displayLabel(const std::string& part) const;

    std::unordered_map<std::string, Decomposition> decompositions_;
    std::unordered_map<char32_t, Readings> readings_;
    std::unordered_map<char32_t, char32_t> equivalents_;
    int64_t unparsed_ = 0;
};

// "zhōng" -> "zhong", "lǜ" -> "lv".
std::string tonelessPinyin(std::string_view reading);

// The key that stands for a reading's initial: zh v, ch i, sh u, else the first letter; 0 when the
// reading does not start with a letter.
uint8_t initialKeyOfReading(std::string_view tonelessReading);

}  // namespace pinloom::dictdata
