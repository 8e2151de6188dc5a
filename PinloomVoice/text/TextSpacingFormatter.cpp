/*
 * Walks UTF-8 text one scalar at a time, remembering only the previous scalar, and copies the
 * bytes of each to the result, with a space in front where range tests on the pair call for one.
 */
#include "PinloomVoice/text/TextSpacingFormatter.h"

#include "platform/Unicode.h"

#include <unicode/utf8.h>

namespace pinloom::TextSpacingFormatter {

namespace {

bool isIdeograph(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0xF900 && c <= 0xFAFF);
}

bool isLatinAlphanumeric(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A byte that does not start a well-formed scalar reads as this, which matches no rule.
constexpr char32_t kNotAScalar = 0xFFFFFFFF;

}  // namespace

std::string format(std::string_view text) {
    if (unicode::graphemeCount(text) < 2) return std::string(text);
    std::string result;
    result.reserve(text.size() + 8);
    char32_t previous = kNotAScalar;
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c;
        U8_NEXT(text.data(), at, length, c);
        const char32_t scalar = c < 0 ? kNotAScalar : static_cast<char32_t>(c);
        // The space goes in before the current scalar, so in 用iPhone拍 the pairs 用/i and e/拍 each
        // add one. A % is tested only on the left: 5%用 becomes 5% 用, while 用%5 stays as it is.
        if (start > 0 && scalar != kNotAScalar && previous != kNotAScalar &&
            ((isIdeograph(previous) && isLatinAlphanumeric(scalar)) ||
             ((isLatinAlphanumeric(previous) || previous == U'%') && isIdeograph(scalar))))
            result += ' ';
        result.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        previous = scalar;
    }
    return result;
}

}  // namespace pinloom::TextSpacingFormatter
