// The names under which the personal dictionary is stored in the cloud zone: record types, the fixed
// record names and the names derived from word and voice keys. The ledger keys its copy of the zone
// by these names and names its per-account files with the same hexadecimal digest. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "PinloomSync/ledger/LedgerCoding.h"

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

}  // namespace pinloom::CloudKitRecordCodec
