// The ledger of one account as values: the device's copy of the cloud zone (`Replica`) and the whole
// ledger state (`State`) with its local views and bounds, and the JSON form of the checkpoint file.
// The ledger store is their only holder; it reaches them as UserDictLedgerStore::Replica and ::State.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomSync/ledger/UserWordEdit.h"
#include "PinloomSync/records/UserDictSnapshot.h"
#include "platform/Uuid.h"

namespace pinloom {

struct LedgerReplica {
    std::map<std::string, SyncableUserWord> words;  // by cloud record name, never by key
    UserDictSnapshot policy;  // the policy last received from the cloud
    std::optional<std::vector<uint8_t>> cursor;  // change cursor of the last accepted page
    std::set<std::string> legacyRecordNames;  // records still in the older record form

    // Derived from `words`; never stored.
    std::map<std::string, SyncableUserWord> wordsByKey;
    int64_t activeWordCount = 0;
    int64_t activeBigramCount = 0;
    int64_t deletedCount = 0;
    double earliestDeletedAt = std::numeric_limits<double>::infinity();  // a lower bound between rebuilds
    int64_t shortEnglishCount = 0;

    // Equal stored fields (the derived ones follow from them).
    bool operator==(const LedgerReplica& other) const {
        return words == other.words && policy == other.policy && cursor == other.cursor &&
               legacyRecordNames == other.legacyRecordNames;
    }

    void rebuildIndex();
    // Folds records saved to or received from the cloud, record names deleted there, and a new policy
    // (which replaces the old one) into the copy, keeping the derived fields current.
    void apply(const std::vector<SyncableUserWord>& words, const std::vector<std::string>& deletions,
               const std::optional<UserDictSnapshot>& policy);
    // Live words and pairs within the limits, no expired deletion mark, a policy without summaries.
    bool inBounds(double now) const;

private:
    void addToCounters(const SyncableUserWord& record);
    void removeFromCounters(const SyncableUserWord& record);
};

struct LedgerState {
    static constexpr int activeLimit = 30000;
    static constexpr int bigramLimit = 10000;
    static constexpr size_t pendingLimit = 40000;
    static constexpr size_t stagedBigramLimit = 5000;

    std::optional<std::string> account;  // the account key the ledger belongs to
    LedgerReplica cloud;
    std::optional<LedgerReplica> rebuilding;  // a fetch in progress
    std::map<std::string, UserWordEdit> pending;
    UserDictSnapshot pendingPolicy;
    std::optional<UserDictFlight> flight;
    std::set<platform::Uuid> confirmedReceipts;
    std::set<std::string> appliedImports;  // change-queue batches already taken in
    bool migratedLegacyCloud = false;
    std::map<std::string, SyncableUserWord> stagedBigrams;  // pairs used once, held back from `pending`

    bool operator==(const LedgerState&) const = default;

    // The local view: the cloud copy with the flight and the pending edits applied.
    UserDictSnapshot combinedSnapshot() const;
    // The local view, compacted at `now` when the ledger may be over its limits.
    UserDictSnapshot snapshot(double now) const;
    // Stages a deletion at `now` (or at the last use, when later) of every live short English record
    // of the local view; true when it staged any.
    bool stageShortEnglishWordDeletions(double now);
    // Beyond 40000 pending edits: keeps only keys of the compacted local view and moves the summaries
    // that dropped the others into the pending policy.
    void compactPending(double now);
    // Keeps the 5000 most recently used staged pairs (ties kept by key, so every replay keeps the same).
    void trimStagedBigramsIfNeeded();
};

// The checkpoint's JSON form. Reading is lenient: every member is optional and a null reads as absent.
void to_json(nlohmann::json& j, const LedgerReplica& replica);
void from_json(const nlohmann::json& j, LedgerReplica& replica);
void to_json(nlohmann::json& j, const LedgerState& state);
void from_json(const nlohmann::json& j, LedgerState& state);

// The same JSON text as `json(state).dump()` (member order aside), written directly: a checkpoint of
// tens of thousands of records costs a fraction of building the document first. `extraMembers` are
// appended to the outer object as they stand (already encoded "name":value pairs, comma-separated).
// Throws LedgerTextError for text that is not UTF-8.
std::string encodeLedgerText(const LedgerState& state, std::string_view extraMembers = {});

struct LedgerTextError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace pinloom
