// Closing partners of opening brackets, so the input controller can insert a pair and put the caret
// between them. Static and pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pinloom::BracketPair {

// The closing bracket of one opening bracket (ASCII or full-width), compared as whole text.
std::optional<std::string> closing(std::string_view opening);

}  // namespace pinloom::BracketPair
