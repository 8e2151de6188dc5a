// The pending change of one dictionary key and one upload in flight: the values the ledger keeps
// between synchronisations and journals with its changes. Plain values.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "PinloomSync/records/UserDictSnapshot.h"
#include "platform/Uuid.h"

namespace pinloom {

struct UserWordEdit {
    std::optional<SyncableUserWord> seed;  // a whole record to merge into the key's record
    std::optional<SyncableUserWord> delta;  // local uses and deletions collected as a record
    std::optional<std::vector<double>> retractions;  // commit times of learned uses to undo, in order

    bool operator==(const UserWordEdit&) const = default;
    bool empty() const { return !seed && !delta && !retractions; }

    // Records one change event: a retraction its time, a commit or deletion into the delta.
    void add(const UserDictDeltaEvent& event);
    // The key's record after this edit, given its current record; nullopt when there is none.
    std::optional<SyncableUserWord> applied(const std::optional<SyncableUserWord>& base) const;
};

struct UserDictFlight {
    platform::Uuid id;
    std::map<std::string, UserWordEdit> edits;  // by word key
    UserDictSnapshot policy;

    bool operator==(const UserDictFlight&) const = default;
};

// Edit: every member optional, {} is the empty edit. Flight: "id", "edits" and "policy" required.
void to_json(nlohmann::json& j, const UserWordEdit& edit);
void from_json(const nlohmann::json& j, UserWordEdit& edit);
void to_json(nlohmann::json& j, const UserDictFlight& flight);
void from_json(const nlohmann::json& j, UserDictFlight& flight);

}  // namespace pinloom
