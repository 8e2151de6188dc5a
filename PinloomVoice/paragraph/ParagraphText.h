// Character tests shared by the checks of edited paragraphs and refined dictations. A character is
// an extended grapheme cluster, judged by its first scalar.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::ParagraphText {

// U+000A-U+000D, U+0085, U+2028, U+2029 (so a CR LF pair is one line break).
bool isLineBreak(char32_t scalar);
// Unicode letters (L*) and numbers (Nd, Nl, No).
bool isLetterOrNumber(char32_t scalar);
// The characters of `text`, each as its own string.
std::vector<std::string> characters(std::string_view text);
// The number of single-character insertions and removals that turn `a` into `b`, or `limit` + 1
// when more are needed.
std::size_t boundedEditCount(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t limit);

}  // namespace pinloom::ParagraphText
