/*
 * Converts between WireValue trees and JSON text through nlohmann's library. Writing copies the
 * tree recursively into an ordered document and dumps it. Reading has the parser drive
 * TreeBuilder, which keeps one frame per open container and hands each finished value to the frame
 * below, or to the root when none is left. A refused value, document or limit is thrown as
 * WireError with an empty coding path.
 */
#include "PinloomCore/wire/WireJSON.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "PinloomCore/wire/WireError.h"

namespace pinloom {

namespace {

using Json = nlohmann::ordered_json;

Json toJson(const WireValue& value) {
    switch (value.kind()) {
        case WireValue::Kind::null: return nullptr;
        case WireValue::Kind::boolean: return *value.boolean();
        case WireValue::Kind::integer:
            // An integer above INT64_MAX has no int64() and is taken unsigned, so it keeps its
            // value.
            if (auto i = value.int64()) return *i;
            return *value.uint64();
        case WireValue::Kind::real:
            // The library would dump NaN or an infinity as null without an error.
            if (!std::isfinite(*value.real()))
                throw WireError(WireError::Case::invalidValue, {}, "Unable to encode a non-finite number in JSON.");
            return *value.real();
        case WireValue::Kind::string: return *value.string();
        case WireValue::Kind::array: {
            Json array = Json::array();
            for (const auto& element : *value.array()) array.push_back(toJson(element));
            return array;
        }
        case WireValue::Kind::object: {
            Json object = Json::object();
            for (const auto& member : *value.object()) object[member.key] = toJson(member.value);
            return object;
        }
    }
    return nullptr;
}

[[noreturn]] void corrupted(std::string description) {
    throw WireError(WireError::Case::dataCorrupted, {}, std::move(description));
}

// Builds the tree straight from the parser's events, so depth and size are checked before anything is
// allocated for them.
class TreeBuilder : public nlohmann::json_sax<Json> {
public:
    explicit TreeBuilder(const WireLimits& limits) : limits_(limits) {}

    // Moves the root out, so it is called once, after a successful parse.
    WireValue result() { return std::move(root_); }

    bool null() override { return add(WireValue(nullptr)); }
    bool boolean(bool b) override { return add(WireValue(b)); }
    // The parser reports -1 here, 1 through number_unsigned, and an integer too big for 64 bits
    // through number_float.
    bool number_integer(number_integer_t i) override { return add(WireValue(int64_t(i))); }
    bool number_unsigned(number_unsigned_t u) override { return add(WireValue(uint64_t(u))); }
    bool number_float(number_float_t d, const string_t&) override {
        if (!std::isfinite(d)) corrupted("The number is not representable as a finite real.");
        return add(WireValue(double(d)));
    }
    bool string(string_t& s) override { return add(WireValue(std::move(s))); }
    bool binary(binary_t&) override { corrupted("Binary values are not JSON."); }

    bool start_object(std::size_t) override { return open(true); }
    // The key waits in its own object's frame, so containers nested in its value cannot overwrite
    // it.
    bool key(string_t& k) override {
        frames_.back().pendingKey = std::move(k);
        return true;
    }
    bool end_object() override {
        // The frame is popped first so that attach() sees the parent; start_object already counted
        // this container, hence attach() and not add().
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        return attach(WireValue(WireObject::fromMembers(std::move(frame.members))));
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        return attach(WireValue(std::move(frame.elements)));
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        corrupted("The given data was not valid JSON (at byte " + std::to_string(position) + ").");
    }

private:
    struct Frame {
        bool isObject = false;
        std::string pendingKey;
        std::vector<WireMember> members;
        WireArray elements;
    };

    // Containers and scalars count, keys do not: {"a":[1,2]} makes 4.
    bool count() {
        if (++nodes_ > limits_.maxNodes) corrupted("The document holds more values than allowed.");
        return true;
    }
    bool open(bool isObject) {
        count();
        // frames_ holds the containers already open, so with maxDepth 2 the third bracket of [[[
        // finds size 2 and is refused before a frame is pushed.
        if (frames_.size() >= limits_.maxDepth) corrupted("The document is nested deeper than allowed.");
        frames_.push_back(Frame{isObject, {}, {}, {}});
        return true;
    }
    bool add(WireValue value) {
        count();
        return attach(std::move(value));
    }
    bool attach(WireValue value) {
        if (frames_.empty()) {
            root_ = std::move(value);
        } else if (frames_.back().isObject) {
            frames_.back().members.push_back({std::move(frames_.back().pendingKey), std::move(value)});
        } else {
            frames_.back().elements.push_back(std::move(value));
        }
        return true;
    }

    // A reference: the limits must outlive the builder.
    const WireLimits& limits_;
    std::vector<Frame> frames_;
    WireValue root_;
    size_t nodes_ = 0;
};

}  // namespace

std::string encodeJSON(const WireValue& value) {
    // dump() throws on a string that is not valid UTF-8; a WireError from toJson() is no json
    // exception and passes through unchanged.
    try {
        return toJson(value).dump();
    } catch (const nlohmann::json::exception& e) {
        throw WireError(WireError::Case::invalidValue, {},
                        std::string("Unable to encode the value as JSON: ") + e.what());
    }
}

WireValue decodeJSON(std::string_view text, const WireLimits& limits) {
    if (text.size() > limits.maxBytes) corrupted("The document is larger than allowed.");
    TreeBuilder builder(limits);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) corrupted("The given data was not valid JSON.");
    return builder.result();
}

}  // namespace pinloom
