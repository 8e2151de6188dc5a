/*
 * Parses JSON by passing the library's parse events through a wrapper that counts open containers
 * before its DOM builder stores them. parseJson throws on bad syntax and on too much depth alike,
 * and the two other functions turn that into nullopt.
 */
#include "platform/JsonLimits.h"

#include <string>

namespace pinloom::platform {

namespace {

using Json = nlohmann::json;

// Builds the document as the plain parser does, and refuses a container that opens kMaxJsonDepth
// levels deep. Counting on the events themselves keeps the parse linear in the input: the parser's
// filtering callback walks each finished container's parent again, which made objects with many
// members quadratic.
class DepthLimitedBuilder {
public:
    explicit DepthLimitedBuilder(Json& result) : builder_(result, true) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return builder_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return builder_.string(value); }
    bool binary(Json::binary_t& value) { return builder_.binary(value); }
    bool key(Json::string_t& value) { return builder_.key(value); }

    bool start_object(std::size_t elements) {
        open();
        return builder_.start_object(elements);
    }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements) {
        open();
        return builder_.start_array(elements);
    }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }

    // Being a template keeps the error's concrete type when the builder throws it, such as
    // out_of_range for a number too large to hold. parseJsonWithinDepthLimit catches the common
    // base class.
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return builder_.parse_error(position, token, error);
    }

private:
    // Runs before the builder adds the container. At depth 63 one more opens and makes 64; the
    // next throws. Closing lowers the count, so siblings do not add up: [[],[]] reaches only 2.
    void open() {
        if (depth_ >= kMaxJsonDepth)
            throw Json::parse_error::create(101, 0, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                                            nullptr);
        ++depth_;
    }

    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    int depth_ = 0;
};

}  // namespace

nlohmann::json parseJson(std::string_view text) {
    Json result;
    DepthLimitedBuilder builder(result);
    // The returned bool can be ignored, since the builder was told to throw on errors.
    Json::sax_parse(text, &builder);
    return result;
}

std::optional<nlohmann::json> parseJsonWithinDepthLimit(std::string_view text) {
    try {
        return parseJson(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// An empty vector becomes an empty text, which is not JSON, and gives nullopt.
std::optional<nlohmann::json> parseJsonWithinDepthLimit(const std::vector<uint8_t>& bytes) {
    return parseJsonWithinDepthLimit(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pinloom::platform
