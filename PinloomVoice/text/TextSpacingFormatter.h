// Puts one space between a Chinese ideograph and an adjacent Latin letter or digit in dictated text
// ("我用iPhone拍照" becomes "我用 iPhone 拍照"). The dictation session runs it last when formatting a
// transcript, when the setting asks for it. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace pinloom::TextSpacingFormatter {

// Looks only at directly adjacent scalars: existing spaces are never doubled, punctuation of
// either script blocks the space, "%" counts as Latin only before an ideograph. Bytes that are not
// UTF-8 pass through unchanged.
std::string format(std::string_view text);

}  // namespace pinloom::TextSpacingFormatter
