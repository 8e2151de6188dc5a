// Unicode text helpers on ICU, for UTF-8 strings: scalars, UTF-16 lengths and offsets, grapheme
// clusters, case mapping and folding, normalisation, character properties and Han-to-Latin.
// Malformed UTF-8 is read as U+FFFD per bad sequence. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::unicode {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isWellFormedUTF8(std::string_view bytes);
// Scalars of a UTF-8 text.
std::vector<char32_t> scalars(std::string_view utf8);
// The same count, first and last scalar, without building the list (0 or U+0000 for an empty text).
size_t scalarCount(std::string_view utf8);
char32_t firstScalar(std::string_view utf8);
char32_t lastScalar(std::string_view utf8);
// True when every scalar is ideographic (so also for an empty text).
bool isAllIdeographic(std::string_view utf8);
// UTF-8 of one scalar / of several.
std::string fromScalar(char32_t scalar);
std::string fromScalars(const std::vector<char32_t>& scalars);

std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);
// Length in UTF-16 code units.
size_t utf16Length(std::string_view utf8);
// Byte offset in `utf8` of the UTF-16 offset `offset16`, clamped to the text's end; an offset that
// falls inside a surrogate pair moves to the start of that scalar.
size_t byteOffsetOfUtf16Offset(std::string_view utf8, size_t offset16);

// User-perceived characters (extended grapheme clusters).
std::vector<std::string> graphemes(std::string_view utf8);
size_t graphemeCount(std::string_view utf8);

std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
std::string caseFolded(std::string_view utf8);
// Case- and diacritic-insensitive folding: NFD, combining marks removed, case folded, NFC.
std::string foldedCaseAndDiacritics(std::string_view utf8);

std::string nfc(std::string_view utf8);
std::string nfd(std::string_view utf8);

// Trims Unicode white space and line breaks at both ends.
std::string trimmed(std::string_view utf8);

// The block of CJK Unified Ideographs, U+4E00 to U+9FFF.
inline constexpr char32_t kUnifiedIdeographsFirst = 0x4E00;
inline constexpr char32_t kUnifiedIdeographsLast = 0x9FFF;
bool isIdeographic(char32_t scalar);
bool isEmoji(char32_t scalar);  // the Emoji property
bool isEmojiPresentation(char32_t scalar);  // the Emoji_Presentation property
bool isLetter(char32_t scalar);  // general category L
bool isDigit(char32_t scalar);  // general category Nd
// An ideograph of the Han script in any block (the extensions and compatibility ideographs too).
bool isHanIdeograph(char32_t scalar);
bool isWhiteSpace(char32_t scalar);  // White_Space property
// The Han ranges the dictionaries use: U+4E00-9FFF, U+3400-4DBF, U+20000-2A6DF, U+F900-FAFF.
bool isHan(char32_t scalar);

// Han characters to Latin with tone marks ("中国" -> "zhōng guó"); other text passes through.
std::string hanToLatin(std::string_view utf8);
// Latin with diacritics to plain ASCII ("zhōng" -> "zhong", "lǜ" -> "lu").
std::string latinToAscii(std::string_view utf8);

}  // namespace pinloom::unicode
