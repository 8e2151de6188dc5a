// The engine's English text rules: which texts count as English words, and the personal-dictionary
// readings ("@en:" plus two letters) of learned English words, e-mail addresses and imported
// letter-and-digit combinations. Static, pure and callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pinloom {

class EnglishLexicon {
public:
    static constexpr int minimumWordLetters = 3;

    // Not empty, starts and ends with a letter, and every character is a Latin letter (one whose
    // case- and diacritic-folded form keeps an ASCII letter) or one of space, '-', '_', '\'', U+2019.
    static bool isAlphabeticText(std::string_view text);
    // Fewer than three letters and alphabetic text.
    static bool isShortEnglishWord(std::string_view text);
    // At least three letters anywhere in the text.
    static bool hasMinimumLetters(std::string_view text);
    // Folded case- and diacritic-insensitively, keeping only 'a'...'z'.
    static std::string normalized(std::string_view text);

    // The reading of a learned English word or e-mail address: "@en:" and its first two folded
    // letters; absent for texts outside 1...128 bytes, non-words and short words.
    static std::optional<std::string> historyKey(std::string_view text);
    // The reading of an imported combination of ASCII letters and digits (at least one of each,
    // with spaces, '-', '_', '\'' or U+2019 between): "@en:" and its first two letters lower-cased.
    static std::optional<std::string> importedCombinationKey(std::string_view text);
};

}  // namespace pinloom
