// What the personal dictionary's cloud store hands out and takes in: its errors with the texts the
// sync notices show, one page of zone changes, and one atomic write that the ledger prepares.
#pragma once

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/VoiceSyncRecord.h"
#include "PinloomSync/records/UserDictSnapshot.h"
#include "platform/Uuid.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom {

class CloudDictionaryError : public std::runtime_error {
public:
    enum class Case {
        noAccount,
        missingEntitlement,
        accountChanged,
        cursorExpired,
        zoneDeleted,
        conflict,
        invalidRecord,
        unsupportedZone,
    };

    explicit CloudDictionaryError(Case c);
    Case errorCase() const noexcept { return case_; }
    // The text a person reads, e.g. "云端词库有新变更，稍后将重试".
    static const char* description(Case c);
    bool operator==(const CloudDictionaryError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

struct CloudDictionaryPage {
    std::vector<SyncableUserWord> words;
    std::vector<std::string> deletedRecordNames;  // every deletion since the previous cursor, whatever its type
    std::optional<UserDictSnapshot> policy;
    std::vector<uint8_t> cursor;
    bool moreComing = false;
    std::set<std::string> legacyRecordNames;  // word records that still carry the legacy device counts
    std::vector<VoiceSyncRecord> voiceRecords;
    // Records of the page that did not decode (a word, voice or policy record in no valid form): left
    // out, so one bad record written by another device does not stop the sync of the rest.
    std::vector<std::string> invalidRecordNames;
    bool operator==(const CloudDictionaryPage&) const = default;
};

struct CloudDictionaryWrite {
    platform::Uuid id;
    std::vector<SyncableUserWord> words;
    std::vector<std::string> deletedRecordNames;
    // What the server is believed to hold for each record of `words` and `deletedRecordNames`; a
    // name missing here means the server should hold no such record.
    std::map<std::string, SyncableUserWord> expectedWords;
    std::optional<UserDictSnapshot> policy;
    std::vector<VoiceSyncRecord> voiceRecords;
    bool operator==(const CloudDictionaryWrite&) const = default;
};

}  // namespace pinloom
