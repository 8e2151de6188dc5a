// The synchronisation bookkeeping that voice learning keeps beside its terms and rules: one upload
// handed to the sync cycle, and the ledger-wide state (what is still
// to be sent, the last clear, the manual hotword records). Plain values, changed only under the
// learning store's lock.
#pragma once
#include "PinloomCore/personal/VoiceSyncRecord.h"
#include "platform/Uuid.h"
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pinloom {

struct VoiceUpload {
    platform::Uuid id;
    std::vector<VoiceSyncRecord> records;
    std::map<std::string, int64_t> deltas;
    bool operator==(const VoiceUpload&) const = default;
};

struct VoiceSyncState {
    std::optional<std::string> account;
    bool needsFullPull = true;
    std::map<std::string, int64_t> pending;  // key → count increment not yet uploaded (0: send whole)
    std::optional<VoiceUpload> flight;
    std::set<platform::Uuid> receipts;
    double epoch = 0;
    std::map<std::string, VoiceSyncRecord> manual;
    std::optional<std::vector<std::string>> deferredManualBase;

    bool hasPending() const { return flight || !pending.empty() || !receipts.empty() || deferredManualBase; }
    bool operator==(const VoiceSyncState&) const = default;
};

void to_json(nlohmann::ordered_json& j, const VoiceUpload& upload);
void from_json(const nlohmann::json& j, VoiceUpload& upload);
void to_json(nlohmann::ordered_json& j, const VoiceSyncState& state);
void from_json(const nlohmann::json& j, VoiceSyncState& state);

}  // namespace pinloom
