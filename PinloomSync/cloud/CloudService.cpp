/*
 * Gives record identities and change tokens a byte form that callers can keep and hand back later.
 * Each form opens with its own prefix, and reading checks prefix and shape before it takes any
 * value, so foreign bytes come back as none and not as an exception. Records travel as JSON text,
 * tokens as two fixed-width integers.
 */
#include "PinloomSync/cloud/CloudService.h"

#include <nlohmann/json.hpp>

namespace pinloom {

namespace {

// The prefixes differ, so a token is never read as a record or the other way round. Changing one
// makes archives already stored unreadable.
constexpr std::string_view kSystemFieldsMagic = "PLSF1";
constexpr std::string_view kTokenMagic = "PLCT1";

// The size test comes first; without it the comparison would read past the end of a short buffer.
bool startsWith(const std::vector<uint8_t>& bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Most significant byte first: 258 becomes six zero bytes, then 1 and 2. Going through the
// unsigned type carries negative values over bit by bit.
void putInt(std::vector<uint8_t>& out, int64_t value) {
    auto u = static_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
}

// Reads exactly eight bytes, so the caller must have checked the length.
int64_t getInt(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | p[i];
    return static_cast<int64_t>(u);
}

}  // namespace

CloudServiceError::CloudServiceError(CloudErrorCode code, std::string message,
                                     std::vector<CloudItemError> partialErrors)
    : std::runtime_error(std::move(message)), code_(code), partialErrors_(std::move(partialErrors)) {}

// The pointer leads into the record's own map and ends with that field or the record.
const CloudFieldValue* CloudRecord::field(std::string_view name) const {
    auto it = fields.find(std::string(name));
    return it == fields.end() ? nullptr : &it->second;
}

std::vector<uint8_t> CloudRecord::encodeSystemFields() const {
    nlohmann::json object = {
        {"type", recordType}, {"name", recordID.recordName}, {"zone", recordID.zoneName}, {"tag", changeTag}};
    // Invalid UTF-8 is replaced by the substitute character, where the default handler would
    // throw.
    std::string text =
        std::string(kSystemFieldsMagic) + object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<CloudRecord> CloudRecord::fromSystemFields(const std::vector<uint8_t>& archive) {
    if (!startsWith(archive, kSystemFieldsMagic)) return std::nullopt;
    auto object = nlohmann::json::parse(archive.begin() + static_cast<ptrdiff_t>(kSystemFieldsMagic.size()),
                                        archive.end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    // All four members must be strings, because get would throw on another type.
    for (const char* member : {"type", "name", "zone", "tag"})
        if (!object.contains(member) || !object[member].is_string()) return std::nullopt;
    CloudRecord record;
    record.recordType = object["type"].get<std::string>();
    record.recordID = {object["name"].get<std::string>(), object["zone"].get<std::string>()};
    record.changeTag = object["tag"].get<std::string>();
    // An empty name identifies no record; an empty tag is accepted, as it marks a record the
    // server has not seen.
    if (record.recordID.recordName.empty()) return std::nullopt;
    return record;
}

std::vector<uint8_t> CloudChangeToken::archive() const {
    std::vector<uint8_t> out(kTokenMagic.begin(), kTokenMagic.end());
    putInt(out, incarnation);
    putInt(out, sequence);
    return out;
}

std::optional<CloudChangeToken> CloudChangeToken::unarchive(const std::vector<uint8_t>& bytes) {
    // The length must match exactly, here 5 + 16 = 21 bytes, which also covers both reads below.
    if (bytes.size() != kTokenMagic.size() + 16 || !startsWith(bytes, kTokenMagic)) return std::nullopt;
    const uint8_t* p = bytes.data() + kTokenMagic.size();
    CloudChangeToken token{getInt(p), getInt(p + 8)};
    if (token.sequence < 0) return std::nullopt;
    return token;
}

}  // namespace pinloom
