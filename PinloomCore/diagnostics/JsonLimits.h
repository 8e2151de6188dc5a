// JSON parsing for files that anyone may edit: nesting is bounded so that printing or walking the
// parsed value cannot run out of stack.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace pinloom {

inline constexpr int kMaxJsonDepth = 512;

// The parsed value, or nullopt when the text is not JSON or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parseJsonWithinDepthLimit(std::string_view text);
std::optional<nlohmann::json> parseJsonWithinDepthLimit(const std::vector<uint8_t>& bytes);

}  // namespace pinloom
