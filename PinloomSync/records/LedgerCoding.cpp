/*
 * Turns JSON text into documents and moves binary values in and out of JSON strings. Parsing first
 * measures nesting with a plain byte scan, so text that is too deep is refused before any document
 * is built. Byte strings travel as padded Base64, checked strictly on the way back. Refusals in
 * the parsing and field-reading functions are raised as nlohmann exceptions, so one handler for
 * that base type covers malformed text, excess depth and bad field values alike. No state is kept
 * between calls.
 */
#include "PinloomSync/records/LedgerCoding.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/JsonLimits.h"
#include <openssl/sha.h>

namespace pinloom::ledger_coding {

namespace {

// Indexed by a 6-bit value; sextet() is its inverse, so the order here and the offsets there must
// change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for anything outside the alphabet, including '=', which is how misplaced padding gets
// rejected by base64Decode.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The deepest nesting of arrays and objects in the text, strings skipped; a byte scan, so cheap even
// for a document of megabytes. Text that is not JSON is left to the parser to reject.
int nestingDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skips the escaped character, so the \" in {"a":"\"[["} does not end the string and
            // its brackets stay uncounted: depth 1.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

nlohmann::json parseDocument(std::string_view text) {
    // A document exactly at the limit still passes.
    if (nestingDepth(text) > platform::kMaxJsonDepth)
        throw nlohmann::json::parse_error::create(
            101, 0, "nested deeper than " + std::to_string(platform::kMaxJsonDepth) + " levels", nullptr);
    return nlohmann::json::parse(text);
}

// Both malformed and too deeply nested text give nullopt, while the text null gives a present
// value holding JSON null. Other exceptions, such as a failed allocation, pass through.
std::optional<nlohmann::json> parseDocumentIfValid(std::string_view text) {
    try {
        return parseDocument(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

Sha256Digest sha256(std::string_view data) {
    Sha256Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return digest;
}

std::string base64Encode(const uint8_t* data, size_t size) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes may be left over; the missing low bits are zero. The single byte 0x4D
    // becomes "TQ==", and 0x4D 0x61 becomes "TWE=".
    size_t rest = size - i;
    if (rest == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64Encode(const std::vector<uint8_t>& bytes) { return base64Encode(bytes.data(), bytes.size()); }

// Empty text decodes to an empty vector. Whitespace, line breaks and unpadded text are refused.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        // Padding counts in the final group only; an '=' anywhere else reaches sextet() and fails.
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            int s = k >= 4 - padding ? 0 : sextet(text[i + k]);
            if (s < 0) return std::nullopt;
            v = (v << 6) | uint32_t(s);
        }
        // "TQ==" yields v = 0x4D0000 and the byte 0x4D; "TR==" yields 0x4D1000, whose leftover
        // bits make the check below refuse it.
        out.push_back(uint8_t(v >> 16));
        if (padding < 2) out.push_back(uint8_t(v >> 8));
        if (padding < 1) out.push_back(uint8_t(v));
        // Bits beyond the last byte must be zero, so that each byte string has one text.
        if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
    }
    return out;
}

platform::Uuid uuidFromJson(const nlohmann::json& value, const char* key) {
    if (!value.is_string())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a UUID string", &value);
    const auto& text = value.get_ref<const std::string&>();
    // The length test admits only the 36-character form, whatever else the parser might take.
    auto uuid = text.size() == 36 ? platform::Uuid::parse(text) : std::nullopt;
    if (!uuid) throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not a UUID", &value);
    return *uuid;
}

// `key` serves only to name the field in the error text; the caller has already looked the value
// up.
std::vector<uint8_t> bytesFromJson(const nlohmann::json& value, const char* key) {
    if (!value.is_string())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a Base64 string", &value);
    auto bytes = base64Decode(value.get_ref<const std::string&>());
    if (!bytes)
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not Base64 text", &value);
    return std::move(*bytes);
}

}  // namespace pinloom::ledger_coding
