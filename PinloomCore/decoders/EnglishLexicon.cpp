/*
 * Decides which texts count as English and builds their "@en:" readings. Text is cut into grapheme
 * clusters, each judged by its first scalar and its folded form, and the public tests combine
 * these small checks. historyKey builds on those tests and an e-mail pattern, while
 * importedCombinationKey does a stricter scan of its own that takes ASCII letters only.
 */
#include "PinloomCore/decoders/EnglishLexicon.h"

#include "platform/Unicode.h"

#include <regex>
#include <vector>

namespace pinloom {

namespace {

// Counts UTF-8 bytes, not characters, so accented text reaches the limit sooner.
constexpr size_t maximumKeyBytes = 128;

bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

bool isAllowedInner(std::string_view character) {
    return character == " " || character == "-" || character == "_" || character == "'" || character == "\u2019";
}

// A character (grapheme cluster) is a letter when its first scalar has the letter property.
bool isLetterCharacter(std::string_view character) {
    auto s = unicode::scalars(character);
    return !s.empty() && unicode::isLetter(s.front());
}

bool isLatinLetterCharacter(std::string_view character) {
    auto s = unicode::scalars(character);
    if (s.empty() || !unicode::isLetter(s.front())) return false;
    if (s.size() == 1 && isAsciiLetter(s.front())) return true;
    // Folding lets an accented letter pass through its base letter, while a Cyrillic or Chinese
    // one leaves nothing in a...z and fails.
    for (char c : unicode::foldedCaseAndDiacritics(character))
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

size_t letterCount(std::string_view text, size_t stopAt) {
    size_t count = 0;
    for (const auto& character : unicode::graphemes(text)) {
        // Stops at stopAt, so the result is capped: a ten-letter word asked with 3 returns 3.
        if (isLetterCharacter(character) && ++count >= stopAt) break;
    }
    return count;
}

bool isEmailAddress(std::string_view text) {
    static const std::regex pattern(
        "[A-Za-z0-9_%+'-]+(?:\\.[A-Za-z0-9_%+'-]+)*@(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\\.)+[A-Za-z]{2,63}");
    return std::regex_match(text.begin(), text.end(), pattern);
}

}  // namespace

bool EnglishLexicon::isAlphabeticText(std::string_view text) {
    auto characters = unicode::graphemes(text);
    if (characters.empty()) return false;
    if (!isLetterCharacter(characters.front()) || !isLetterCharacter(characters.back())) return false;
    for (const auto& character : characters)
        if (!isAllowedInner(character) && !isLatinLetterCharacter(character)) return false;
    return true;
}

bool EnglishLexicon::isShortEnglishWord(std::string_view text) {
    // "ok" has two letters and passes; an empty text also counts below three but fails
    // isAlphabeticText.
    return letterCount(text, minimumWordLetters) < size_t(minimumWordLetters) && isAlphabeticText(text);
}

bool EnglishLexicon::hasMinimumLetters(std::string_view text) {
    return letterCount(text, minimumWordLetters) >= size_t(minimumWordLetters);
}

std::string EnglishLexicon::normalized(std::string_view text) {
    std::string out;
    for (char c : unicode::foldedCaseAndDiacritics(text))
        if (c >= 'a' && c <= 'z') out.push_back(c);
    return out;
}

std::optional<std::string> EnglishLexicon::historyKey(std::string_view text) {
    if (text.empty() || text.size() > maximumKeyBytes) return std::nullopt;
    // An '@' commits the text to the address rule; the word rule could not accept it anyway.
    if (text.find('@') != std::string_view::npos) {
        if (!isEmailAddress(text)) return std::nullopt;
    } else if (!hasMinimumLetters(text) || !isAlphabeticText(text)) {
        return std::nullopt;
    }
    std::string folded = normalized(text);
    if (folded.size() < 2) return std::nullopt;
    return "@en:" + folded.substr(0, 2);
}

std::optional<std::string> EnglishLexicon::importedCombinationKey(std::string_view text) {
    if (text.empty() || text.size() > maximumKeyBytes) return std::nullopt;
    std::string letters;
    bool sawDigit = false;
    for (const auto& character : unicode::graphemes(text)) {
        if (character.size() == 1 && isAsciiLetter(static_cast<unsigned char>(character[0]))) {
            // Setting bit 0x20 lower-cases an ASCII letter ('A' 0x41 becomes 'a' 0x61). The scan
            // goes on after two letters, since a later character can still supply the digit or
            // rule the text out.
            if (letters.size() < 2) letters.push_back(static_cast<char>(character[0] | 0x20));
        } else if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            sawDigit = true;
        } else if (!isAllowedInner(character)) {
            return std::nullopt;
        }
    }
    // One letter is enough here, unlike in historyKey: "B-12" gives "@en:b".
    if (!sawDigit || letters.empty()) return std::nullopt;
    return "@en:" + letters;
}

}  // namespace pinloom
