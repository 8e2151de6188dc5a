#include "platform/JsonLimits.h"

#include <string>

namespace pinloom::platform {

namespace {

struct TooDeep {};

}  // namespace

nlohmann::json parseJson(std::string_view text) {
    // The callback sees the depth before each container opens: 0 for the outermost.
    auto limit = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth) throw TooDeep{};
        return true;
    };
    try {
        return nlohmann::json::parse(text, limit);
    } catch (const TooDeep&) {
        throw nlohmann::json::parse_error::create(
            101, 0, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
    }
}

std::optional<nlohmann::json> parseJsonWithinDepthLimit(std::string_view text) {
    try {
        return parseJson(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> parseJsonWithinDepthLimit(const std::vector<uint8_t>& bytes) {
    return parseJsonWithinDepthLimit(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pinloom::platform
