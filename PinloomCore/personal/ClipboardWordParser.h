// Turns copied, typed or pasted text into personal-word drafts: a Chinese word with its double-pinyin
// code and full pinyin, or a literal entry (one emoji, a Latin word or letter-and-digit combination)
// with its special reading. Readings of Chinese words come from Han-to-Latin transliteration with a
// fixed list of polyphone corrections, or from the reading the user typed. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

struct ParsedUserWordDraft {
    std::string text;
    std::string pinloomPinyin;  // two keys per character, or "@emoji" / "@en:..."
    std::string fullPinyin;  // empty for literal entries

    // "emoji", the folded English text, or the reading itself.
    std::string displayReading() const;
    bool operator==(const ParsedUserWordDraft&) const = default;
};

struct HanziReading {
    std::string pinloom;
    std::string fullPinyin;  // syllables joined by "'"
    bool operator==(const HanziReading&) const = default;
};

namespace ClipboardWordParser {

inline constexpr int maximumHanziLength = 10;

std::optional<ParsedUserWordDraft> parseSingleClipboardText(std::string_view text, int minHanziLength,
                                                            int maxHanziLength, bool includeLiteralWords);
std::vector<ParsedUserWordDraft> parseBatchText(std::string_view text, int minHanziLength, int maxHanziLength);
std::optional<ParsedUserWordDraft> literalEntry(std::string_view text);
std::optional<HanziReading> convertHanziToPinloom(std::string_view text);
std::optional<std::string> normalizeToPinloomCode(std::string_view reading, std::optional<int> expectedCharCount);
bool containsEmoji(std::string_view text);
bool isPureHanzi(std::string_view text, int min, int max);

}  // namespace ClipboardWordParser

namespace SharedWordImport {

// One entry of an imported word list: a text and an optional reading.
std::optional<ParsedUserWordDraft> entry(std::string_view text, std::string_view reading);

}  // namespace SharedWordImport

}  // namespace pinloom
