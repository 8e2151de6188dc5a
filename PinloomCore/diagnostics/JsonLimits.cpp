/*
 * Parses JSON from text or bytes, giving nothing when it is malformed or nested deeper than
 * kMaxJsonDepth; both overloads share parseLimited.
 */
#include "PinloomCore/diagnostics/JsonLimits.h"

namespace pinloom {

namespace {

struct TooDeep {};

template <typename Input>
std::optional<nlohmann::json> parseLimited(Input&& input) {
    auto limit = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // Throwing ends the parse at once; returning false would only discard the value and let
        // the parser go on through the deep input.
        if (depth > kMaxJsonDepth) throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(std::forward<Input>(input), limit);
    } catch (const TooDeep&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<nlohmann::json> parseJsonWithinDepthLimit(std::string_view text) { return parseLimited(text); }

std::optional<nlohmann::json> parseJsonWithinDepthLimit(const std::vector<uint8_t>& bytes) {
    return parseLimited(bytes);
}

}  // namespace pinloom
