// JSON parsing for the files we store and anyone may edit (settings suites, usage profiles, change
// queues, diagnostics): nesting is bounded, because printing, copying and comparing a parsed value
// all recurse once per level and a deep enough file would run them out of stack.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace pinloom::platform {

// Deepest nesting of arrays and objects a stored document may hold. Our own files nest at most four
// levels; 64 is the engine protocol's bound too, and keeps the recursion of a value's printing to a
// small part of any thread's stack, even in the sanitizer build's larger frames.
inline constexpr int kMaxJsonDepth = 64;

// Parses `text`; throws nlohmann::json::parse_error when it is not JSON or nests deeper than
// kMaxJsonDepth, so callers keep one catch for both.
nlohmann::json parseJson(std::string_view text);
// The parsed value, or nullopt when the text is not JSON or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parseJsonWithinDepthLimit(std::string_view text);
std::optional<nlohmann::json> parseJsonWithinDepthLimit(const std::vector<uint8_t>& bytes);

}  // namespace pinloom::platform
