// One change of the ledger as the journal records it: the operation and the inputs it needs, so that
// replaying the entry over the previous state repeats the change exactly. One entry is one line of
// "user_dict_journal.jsonl": a compact JSON object with one member named after the case.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "PinloomSync/ledger/UserWordEdit.h"
#include "PinloomSync/records/UserDictSnapshot.h"
#include "platform/Uuid.h"

namespace pinloom {

namespace ledger_journal {

// Entries that read the clock carry the operation's time ("at"), so a replay later reproduces the
// same deletion times and compactions; without it (older lines) the replay uses its own time.
struct ApplyEvents {
    std::vector<UserDictDeltaEvent> events;
    std::optional<double> at;
    bool operator==(const ApplyEvents&) const = default;
};
struct Ingest {
    std::set<std::string> appliedImports;
    std::vector<UserDictDeltaEvent> events;
    std::optional<double> at;
    bool operator==(const Ingest&) const = default;
};
struct AcceptPage {
    std::vector<SyncableUserWord> words;
    std::vector<std::string> deletions;
    std::optional<UserDictSnapshot> policy;
    std::vector<uint8_t> cursor;
    bool moreComing = false;
    std::set<std::string> legacyRecordNames;
    bool operator==(const AcceptPage&) const = default;
};
struct ResetCursor {
    bool zoneDeleted = false;
    bool operator==(const ResetCursor&) const = default;
};
struct BeginUpload {
    UserDictFlight flight;
    std::optional<double> at;
    bool operator==(const BeginUpload&) const = default;
};
struct FinishUpload {
    platform::Uuid id;
    std::vector<SyncableUserWord> words;
    std::vector<std::string> deletions;
    std::optional<UserDictSnapshot> policy;
    bool hasReceipt = false;
    bool operator==(const FinishUpload&) const = default;
};
struct RemoveReceipts {
    std::set<platform::Uuid> ids;
    bool operator==(const RemoveReceipts&) const = default;
};

}  // namespace ledger_journal

using LedgerJournalEntry = std::variant<ledger_journal::ApplyEvents, ledger_journal::Ingest, ledger_journal::AcceptPage,
                                        ledger_journal::ResetCursor, ledger_journal::BeginUpload,
                                        ledger_journal::FinishUpload, ledger_journal::RemoveReceipts>;

namespace ledger_journal {

// The compact JSON text of the entry, without the line feed; it never holds a raw line break.
std::string encode(const LedgerJournalEntry& entry);
// The entry of one line (a trailing "\r" or other white space is ignored); nullopt when the line does
// not decode. `error` receives why, when given.
std::optional<LedgerJournalEntry> decode(std::string_view line, std::string* error = nullptr);

// The first line of a journal names the checkpoint it continues ({"journalOf":"<UUID>"}); entries
// after a checkpoint other than that one are already part of it and must not be replayed again.
std::string encodeHeader(const platform::Uuid& checkpoint);
std::optional<platform::Uuid> decodeHeader(std::string_view line);

}  // namespace ledger_journal

}  // namespace pinloom
