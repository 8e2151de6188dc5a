/*
 * Classifies single code points and measures how far one text is from another, character by
 * character. Texts are first split by characters, and boundedEditCount then works on the resulting
 * vectors. The functions keep no state between calls.
 */
#include "PinloomVoice/paragraph/ParagraphText.h"

#include "platform/Unicode.h"

#include <unicode/uchar.h>

namespace pinloom::ParagraphText {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isLetterOrNumber(char32_t c) {
    const int8_t type = u_charType(static_cast<UChar32>(c));
    switch (type) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

std::vector<std::string> characters(std::string_view text) { return unicode::graphemes(text); }

// v[offset + k] holds the furthest index x reached in a on diagonal k = x - y. Turning a, b, c
// into a, c with limit 1: round 0 matches a, round 1 removes b, matches c and returns 1.
std::size_t boundedEditCount(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t limit) {
    // Myers' difference, stopped once `limit` edits are not enough.
    const long n = static_cast<long>(a.size());
    const long m = static_cast<long>(b.size());
    const long max = static_cast<long>(limit);
    // Each edit changes the length by one, so a larger gap settles it at once.
    if (std::labs(n - m) > max) return limit + 1;
    // The extra slots let k - 1 and k + 1 be read at the outermost diagonals.
    std::vector<long> v(static_cast<size_t>(2 * max + 3), 0);
    const long offset = max + 1;
    for (long d = 0; d <= max; ++d) {
        for (long k = -d; k <= d; k += 2) {
            long x;
            if (k == -d ||
                (k != d && v[static_cast<size_t>(offset + k - 1)] < v[static_cast<size_t>(offset + k + 1)])) {
                x = v[static_cast<size_t>(offset + k + 1)];
            } else {
                x = v[static_cast<size_t>(offset + k - 1)] + 1;
            }
            long y = x - k;
            while (x < n && y < m && a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]) {
                ++x;
                ++y;
            }
            v[static_cast<size_t>(offset + k)] = x;
            if (x >= n && y >= m) return static_cast<size_t>(d);
        }
    }
    return limit + 1;
}

}  // namespace pinloom::ParagraphText
