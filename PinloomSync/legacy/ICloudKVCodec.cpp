/*
 * Turns one shard value into a dictionary snapshot in two stages. The frame is checked first
 * (size, magic, declared length) and its LZFSE stream decompressed; then the JSON is parsed, its
 * fields are checked and its words are merged into the snapshot one by one. Failures of the first
 * stage become invalidPayload and failures of the second invalidDocument, so the error tells which
 * layer was damaged.
 */
#include "PinloomSync/legacy/ICloudKVCodec.h"

#include "PinloomSync/legacy/LzfseDecoder.h"
#include "platform/JsonLimits.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace pinloom {

namespace {

using Case = ICloudKVCodec::CodecError::Case;

std::string caseText(Case kind) {
    return kind == Case::invalidPayload ? "invalid legacy payload" : "invalid legacy document";
}

// nlohmann's own errors describe what is wrong with the document; this one covers a bucket key.
[[noreturn]] void badDocument(const std::string& what) { throw ICloudKVCodec::CodecError(Case::invalidDocument, what); }

// An absent key gives nullopt; a present value of the wrong type, null included, makes get throw.
template <typename T>
std::optional<T> optionalField(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return found->get<T>();
}

ICloudKVCodec::Entry entryFrom(const nlohmann::json& j) {
    if (!j.is_object()) badDocument("a word is not an object");
    ICloudKVCodec::Entry entry;
    entry.pinyin = j.at("pinyin").get<std::string>();
    entry.text = j.at("text").get<std::string>();
    const auto& counts = j.at("deviceCounts");
    if (!counts.is_object()) badDocument("\"deviceCounts\" is not an object");
    for (const auto& [device, count] : counts.items()) {
        // get<uint32_t> would silently convert a negative, fractional or larger number. Here
        // 4294967295 passes, while -1, 2.0 and 4294967296 are refused.
        if (!count.is_number_unsigned() || count.get<uint64_t>() > UINT32_MAX)
            badDocument("a device count is not an unsigned 32-bit number");
        entry.deviceCounts[device] = count.get<uint32_t>();
    }
    entry.lastUsedAt = j.at("lastUsedAt").get<double>();
    entry.deletedAt = optionalField<double>(j, "deletedAt");
    entry.customKey = optionalField<std::string>(j, "customKey");
    entry.isLearned = optionalField<bool>(j, "isLearned");
    return entry;
}

UserDictSnapshot snapshotFrom(const nlohmann::json& document) {
    if (!document.is_object()) badDocument("the document is not an object");
    UserDictSnapshot snapshot;
    const auto& words = document.at("words");
    if (!words.is_array()) badDocument("\"words\" is not an array");
    snapshot.retired = document.at("retired").get<std::map<std::string, double>>();
    if (auto cutoffs = document.find("evictionCutoffs"); cutoffs != document.end()) {
        if (!cutoffs->is_object()) badDocument("\"evictionCutoffs\" is not an object");
        for (const auto& [bucket, lastUse] : cutoffs->items()) {
            int number = 0;
            auto [end, error] = std::from_chars(bucket.data(), bucket.data() + bucket.size(), number);
            // The whole key must be the number: "12" gives 12, while "", "12a" and "+3" are
            // refused.
            if (error != std::errc() || end != bucket.data() + bucket.size())
                badDocument("an eviction bucket is not a decimal number: " + bucket);
            snapshot.evictionCutoffs[number] = lastUse.get<UserDictSnapshot::LastUse>();
        }
    }
    // Words are merged last, into a snapshot that already holds the retired map and the cutoffs;
    // keep this order unless merge is known not to read them.
    for (const auto& j : words) snapshot.merge(entryFrom(j).word());
    return snapshot;
}

}  // namespace

ICloudKVCodec::CodecError::CodecError(Case kind, const std::string& detail)
    : std::runtime_error(caseText(kind) + ": " + detail), kind(kind) {}

SyncableUserWord ICloudKVCodec::Entry::word() const {
    uint64_t imported = 0;
    // The sum is capped after each device: counts of 3 and 4 give 7 imported uses, and no devices
    // give 0.
    for (const auto& [device, count] : deviceCounts)
        imported = std::min<uint64_t>(SyncableUserWord::maximumCount, imported + count);
    return SyncableUserWord::withKey(customKey.value_or(pinyin + ":" + text), pinyin, text, 0, imported, lastUsedAt,
                                     deletedAt, isLearned);
}

UserDictSnapshot ICloudKVCodec::decode(std::span<const uint8_t> value) {
    // The minimum is the eight header bytes and one byte of stream, which makes the fixed indexes
    // below valid.
    if (value.size() < minimumValueSize || value.size() > maximumValueSize)
        throw CodecError(Case::invalidPayload, "a value of " + std::to_string(value.size()) + " bytes");
    if (value[0] != 'P' || value[1] != 'K' || value[2] != 'V' || value[3] != '2')
        throw CodecError(Case::invalidPayload, "not a PKV2 value");
    // Big-endian: 00 00 01 2C is 300. Without the casts a high first byte would be shifted as a
    // signed int.
    const uint32_t length = uint32_t(value[4]) << 24 | uint32_t(value[5]) << 16 | uint32_t(value[6]) << 8 | value[7];
    if (length == 0 || length > maximumDocumentSize)
        throw CodecError(Case::invalidPayload, "a declared length of " + std::to_string(length) + " bytes");

    std::vector<uint8_t> document;
    try {
        // One byte of room beyond the declared length tells a longer stream from an exact one.
        document = legacy::lzfseDecode(value.subspan(8), size_t(length) + 1);
    } catch (const legacy::LzfseError& e) {
        throw CodecError(Case::invalidPayload, e.what());
    }
    // For a declared 300 the capacity is 301: a stream of 301 bytes is refused here, a longer one
    // has already failed in the decoder, and a shorter one is caught here too.
    if (document.size() != length)
        throw CodecError(Case::invalidPayload, "the stream holds " + std::to_string(document.size()) +
                                                   " bytes, not the declared " + std::to_string(length));
    try {
        // A deeply nested document would exhaust the stack of whatever walks it later.
        return snapshotFrom(
            platform::parseJson(std::string_view(reinterpret_cast<const char*>(document.data()), document.size())));
    } catch (const nlohmann::json::exception& e) {
        // Missing fields and wrong types arrive here as json exceptions. The CodecError of
        // badDocument is not one of them and passes through unchanged.
        throw CodecError(Case::invalidDocument, e.what());
    }
}

}  // namespace pinloom
