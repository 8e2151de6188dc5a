/*
 * Turns a record's fields into JSON text and back, on top of small digest, hex and Base64 helpers.
 * Each value sits under a one-letter tag, so an integer stays distinct from a double and bytes
 * from text; bytes travel as Base64. Reading is strict and throws on the first field that does not
 * fit.
 */
#include "PinloomSync/cloud/CloudEncoding.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace pinloom::cloud {

std::array<uint8_t, 32> sha256(std::string_view bytes) {
    std::array<uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

std::string hex(const uint8_t* bytes, size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string base64(const uint8_t* bytes, size_t size) {
    // Four characters for every three bytes begun: 4 bytes give 4 * ((4 + 2) / 3) = 8. The NUL
    // that EVP_EncodeBlock adds lands on the string's own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

std::string base64(const std::vector<uint8_t>& bytes) { return base64(bytes.data(), bytes.size()); }

// Decodes, then encodes again and compares. "TQ==" and "TR==" both decode to the byte 0x4D, but
// only the first is what encoding yields, so the second is refused.
std::optional<std::vector<uint8_t>> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out(text.size() / 4 * 3);
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "TQ==" returns 3, and taking off the two "="
    // leaves the one real byte.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    // Only the canonical text of these bytes is accepted.
    if (base64(out) != text) return std::nullopt;
    return out;
}

std::string fieldsToJson(const std::map<std::string, CloudFieldValue>& fields) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : fields) {
        std::visit(
            [&, &name = name](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) object[name] = {{"s", v}};
                else if constexpr (std::is_same_v<T, int64_t>) object[name] = {{"i", v}};
                else if constexpr (std::is_same_v<T, double>) object[name] = {{"d", v}};
                else object[name] = {{"b", base64(v)}};
            },
            value);
    }
    // With the replace handler, invalid UTF-8 in a text becomes the replacement character; the
    // default handler would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::map<std::string, CloudFieldValue> fieldsFromJson(std::string_view json) {
    auto bad = [] {
        return CloudServiceError(CloudErrorCode::internalError, "a stored record's fields are malformed");
    };
    // With exceptions off, unparsable text yields a discarded value, which is no object and so
    // ends in the same error as a wrong shape.
    nlohmann::json object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object()) throw bad();
    std::map<std::string, CloudFieldValue> fields;
    for (const auto& [name, tagged] : object.items()) {
        if (!tagged.is_object() || tagged.size() != 1) throw bad();
        auto only = tagged.begin();
        const std::string& tag = only.key();
        const auto& value = only.value();
        // The integer branch also tests the upper bound, since the parser keeps non-negative
        // numbers as unsigned: 9223372036854775808 is refused instead of wrapping to a negative
        // value.
        if (tag == "s" && value.is_string()) fields[name] = value.get<std::string>();
        else if (tag == "i" && value.is_number_integer() &&
                 !(value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX))
            fields[name] = value.get<int64_t>();
        else if (tag == "d" && value.is_number()) fields[name] = value.get<double>();
        else if (tag == "b" && value.is_string()) {
            auto bytes = fromBase64(value.get<std::string>());
            if (!bytes) throw bad();
            fields[name] = std::move(*bytes);
        } else {
            throw bad();
        }
    }
    return fields;
}

}  // namespace pinloom::cloud
