// The names under which the personal dictionary is stored in the cloud zone: record types, the fixed
// record names and the names derived from word and voice keys. The ledger keys its copy of the zone
// by these names and names its per-account files with the same hexadecimal digest. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "PinloomSync/records/LedgerCoding.h"

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/VoiceSyncRecord.h"
#include "PinloomSync/cloud/CloudService.h"

#include <optional>

namespace pinloom::CloudKitRecordCodec {

inline constexpr std::string_view zoneName = "PinloomUserDictZone";
// The type of word and word-pair records.
inline constexpr std::string_view recordType = "UserWord";
inline constexpr std::string_view stateRecordType = "UserDictionaryState";
inline constexpr std::string_view receiptRecordType = "UserDictionaryReceipt";
// The optimistic lock that every commit saves.
inline constexpr std::string_view stateRecordName = "dictionary_state";
inline constexpr std::string_view policyRecordName = "dictionary_policy";

using Sha256Digest = ledger_coding::Sha256Digest;

// Each byte of the digest as two lower-case hexadecimal digits, without separator (64 digits).
std::string lowercaseHex(const Sha256Digest& digest);

// "uw_" and the digest of the key's bytes as they stand: keys that differ only in Unicode
// normalisation are different records.
std::string recordName(std::string_view wordKey);

// "voice_v1_" and the digest of the key's canonical composition (NFC), so equivalent spellings of a
// voice key share one record.
std::string voiceRecordName(std::string_view voiceKey);

// The records themselves. A word record holds "key", "pinyin", "text" (strings), "count",
// "importedCount" (integers), "lastUsedAt", "deletedAt" (numbers) and "isLearned" (0 or 1); absent
// optional values are removed fields. A voice record holds its JSON in the bytes of "policy".
inline constexpr std::string_view voiceRecordPrefix = "voice_v1_";
inline constexpr std::string_view receiptRecordPrefix = "receipt_";
inline constexpr std::string_view subscriptionID = "pinloom-user-dictionary-changes";

const std::string& zoneID();
const CloudRecordID& stateID();
const CloudRecordID& policyID();
CloudRecordID recordID(std::string_view wordKey);
CloudRecordID voiceID(std::string_view voiceKey);

// Writes the word into `existing` (the server's copy, so its change tag is kept) or into a new
// record named after the word's key; a legacy "deviceCountsJSON" field is removed. A count above
// the largest signed 64-bit value is written as that value.
CloudRecord encode(const SyncableUserWord& word, std::optional<CloudRecord> existing = std::nullopt);
// The word a record holds; none when it is not a valid word record.
std::optional<SyncableUserWord> decode(const CloudRecord& record);
// Throw CloudDictionaryError(invalidRecord) for a record of another type or name, or one that does
// not hold a voice record.
CloudRecord encodeVoice(const VoiceSyncRecord& voice, std::optional<CloudRecord> existing = std::nullopt);
VoiceSyncRecord decodeVoice(const CloudRecord& record);

}  // namespace pinloom::CloudKitRecordCodec
