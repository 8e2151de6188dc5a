/*
 * Finds the opening bracket by exact text in a fixed table of seven pairs; an empty string, a
 * closing bracket or several brackets together match nothing and give nullopt.
 */
#include "PinloomCore/scheme/BracketPair.h"

#include <array>
#include <utility>

namespace pinloom::BracketPair {

std::optional<std::string> closing(std::string_view opening) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> pairs = {{
        {"(", ")"},
        {"[", "]"},
        {"{", "}"},
        {"\uFF08", "\uFF09"},
        {"\uFF3B", "\uFF3D"},
        {"\u3010", "\u3011"},
        {"\uFF5B", "\uFF5D"},
    }};
    for (const auto& [open, close] : pairs)
        if (open == opening) return std::string(close);
    return std::nullopt;
}

}  // namespace pinloom::BracketPair
