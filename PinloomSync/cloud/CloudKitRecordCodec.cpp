/*
 * Translates words and voice entries into cloud records and back, and derives the names under
 * which they are found again. A name rests on a digest of the key, so the same key leads to the
 * same record without a lookup. Encoding starts from the server's copy when there is one and
 * overwrites single fields; otherwise it builds a record with its type and name. Decoding checks
 * the type before it reads a field. Words and voice entries fail differently: an unusable word
 * record reads as none, while an unusable voice record throws.
 */
#include "PinloomSync/cloud/CloudKitRecordCodec.h"

#include "PinloomSync/cloud/CloudDictionaryTypes.h"
#include "platform/Unicode.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace pinloom::CloudKitRecordCodec {

// The high half of a byte comes first and leading zeros stay: 0xA7 gives "a7" and 0x05 gives "05".
// Record names depend on this exact form, so changing it would orphan stored records.
std::string lowercaseHex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

std::string recordName(std::string_view wordKey) { return "uw_" + lowercaseHex(ledger_coding::sha256(wordKey)); }

std::string voiceRecordName(std::string_view voiceKey) {
    return "voice_v1_" + lowercaseHex(ledger_coding::sha256(unicode::nfc(voiceKey)));
}

namespace {

// Null both when the field is absent and when it holds another type; nothing is converted, so an
// integer is not found as a double. The pointer leads into the record, which must outlive it.
template <typename T>
const T* typed(const CloudRecord& record, std::string_view name) {
    const CloudFieldValue* value = record.field(name);
    return value ? std::get_if<T>(value) : nullptr;
}

CloudDictionaryError invalidRecord() { return CloudDictionaryError(CloudDictionaryError::Case::invalidRecord); }

}  // namespace

// Built on the first call and never changed afterwards, so the returned reference stays valid for
// callers on any thread.
const std::string& zoneID() {
    static const std::string zone(zoneName);
    return zone;
}

const CloudRecordID& stateID() {
    static const CloudRecordID id{std::string(stateRecordName), zoneID()};
    return id;
}

const CloudRecordID& policyID() {
    static const CloudRecordID id{std::string(policyRecordName), zoneID()};
    return id;
}

CloudRecordID recordID(std::string_view wordKey) { return {recordName(wordKey), zoneID()}; }

CloudRecordID voiceID(std::string_view voiceKey) { return {voiceRecordName(voiceKey), zoneID()}; }

// An existing record must already be this word's own: its type, name, change tag and fields not
// named here are taken over as they stand.
CloudRecord encode(const SyncableUserWord& word, std::optional<CloudRecord> existing) {
    CloudRecord record;
    if (existing) {
        record = std::move(*existing);
    } else {
        record.recordType = std::string(recordType);
        record.recordID = recordID(word.key);
    }
    record.set("key", word.key);
    record.set("pinyin", word.pinyin);
    record.set("text", word.text);
    // Capped before the cast, because a larger unsigned value would turn negative as a signed
    // integer, and decode reads a negative count as 0.
    record.set("count", static_cast<int64_t>(std::min(word.count, SyncableUserWord::maximumCount)));
    // Zero is stored as no field, which decode reads as 0 again. Removing matters because the
    // server's copy may still carry an older number.
    if (word.importedCount != 0)
        record.set("importedCount", static_cast<int64_t>(std::min(word.importedCount, SyncableUserWord::maximumCount)));
    else record.remove("importedCount");
    record.set("lastUsedAt", word.lastUsedAt);
    // A word without a deletion time must lose the one in the server's copy, or it would still
    // read as deleted.
    if (word.deletedAt) record.set("deletedAt", *word.deletedAt);
    else record.remove("deletedAt");
    if (word.isLearned) record.set("isLearned", int64_t{*word.isLearned ? 1 : 0});
    else record.remove("isLearned");
    // decode prefers this field to "importedCount", so leaving it would hide the number written
    // above.
    record.remove("deviceCountsJSON");
    return record;
}

std::optional<SyncableUserWord> decode(const CloudRecord& record) {
    if (record.recordType != recordType) return std::nullopt;
    const auto* key = typed<std::string>(record, "key");
    const auto* pinyin = typed<std::string>(record, "pinyin");
    const auto* text = typed<std::string>(record, "text");
    // The three strings are required; the numeric fields below fall back to a default when they
    // are absent or of another type.
    if (!key || !pinyin || !text) return std::nullopt;

    uint64_t imported = 0;
    // The legacy form maps devices to counts, which are added up: {"a":3,"b":4} gives 7. Malformed
    // JSON parses to a discarded value, which is no object, so it rejects the record like any
    // other wrong shape.
    if (const auto* legacy = typed<std::string>(record, "deviceCountsJSON")) {
        auto counts = nlohmann::json::parse(*legacy, nullptr, false);
        if (!counts.is_object()) return std::nullopt;
        for (const auto& [device, value] : counts.items()) {
            if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
                return std::nullopt;
            imported += value.get<uint64_t>();  // at most 2^32 per device: no overflow before the cap
            imported = std::min(imported, SyncableUserWord::maximumCount);
        }
    } else if (const auto* stored = typed<int64_t>(record, "importedCount"); stored && *stored > 0) {
        imported = static_cast<uint64_t>(*stored);
    }
    uint64_t count = 0;
    if (const auto* stored = typed<int64_t>(record, "count"); stored && *stored >= 1)
        count = static_cast<uint64_t>(*stored);
    double lastUsedAt = 0;
    if (const auto* stored = typed<double>(record, "lastUsedAt")) lastUsedAt = *stored;
    std::optional<double> deletedAt;
    if (const auto* stored = typed<double>(record, "deletedAt")) deletedAt = *stored;
    std::optional<bool> isLearned;
    // Other integers leave the flag unset instead of being read as true.
    if (const auto* stored = typed<int64_t>(record, "isLearned"); stored && (*stored == 0 || *stored == 1))
        isLearned = *stored == 1;
    return SyncableUserWord::withKey(*key, *pinyin, *text, count, imported, lastUsedAt, deletedAt, isLearned);
}

CloudRecord encodeVoice(const VoiceSyncRecord& voice, std::optional<CloudRecord> existing) {
    CloudRecordID id;
    try {
        // The name is derived before the server's copy is touched; a voice entry whose key cannot
        // be read ends here as invalidRecord.
        id = voiceID(voice.key());
    } catch (const nlohmann::json::exception&) {
        throw invalidRecord();
    }
    CloudRecord record;
    if (existing) {
        record = std::move(*existing);
    } else {
        record.recordType = std::string(stateRecordType);
        record.recordID = id;
    }
    // Voice records share their type with the state record, so the type alone proves little.
    // Comparing the name keeps one entry from being written into the record of another.
    if (record.recordType != stateRecordType || record.recordID != id) throw invalidRecord();
    std::string json = nlohmann::ordered_json(voice).dump();
    record.set("policy", std::vector<uint8_t>(json.begin(), json.end()));
    return record;
}

VoiceSyncRecord decodeVoice(const CloudRecord& record) {
    if (record.recordType != stateRecordType) throw invalidRecord();
    const auto* bytes = typed<std::vector<uint8_t>>(record, "policy");
    if (!bytes) throw invalidRecord();
    try {
        auto voice = nlohmann::json::parse(bytes->begin(), bytes->end()).get<VoiceSyncRecord>();
        // The name must match the key inside the bytes, so an entry stored under another key's
        // name is refused.
        if (voiceID(voice.key()) != record.recordID) throw invalidRecord();
        return voice;
    } catch (const nlohmann::json::exception&) {
        throw invalidRecord();
    }
}

}  // namespace pinloom::CloudKitRecordCodec
