// The replicated personal dictionary: every word and word pair under its key, plus short summaries of
// what was forgotten (retired deletion marks, evicted words) so a forgotten entry stays forgotten when
// an old copy comes back. Snapshots combine key by key with maxima, so merging is order-independent
// and idempotent. The ledger, the cloud policy record and the legacy import share its JSON form.
// A plain value; each holder owns its copy.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/personal/SyncableUserWord.h"

namespace pinloom {

struct UserWordEdit;

struct UserDictSnapshot {
    // A word's last use with its key as tie-break: ordered by time, then key.
    struct LastUse {
        double time = 0;
        std::string key;
        bool operator==(const LastUse&) const = default;
        bool operator<(const LastUse& other) const {
            return time < other.time || (time == other.time && key < other.key);
        }
        bool operator<=(const LastUse& other) const { return !(other < *this); }
    };

    // Deletion marks older than this are retired.
    static constexpr double retirementAge = 7'776'000;  // 90 days
    static constexpr size_t retiredSummaryLimit = 1000;
    static constexpr int bucketCount = 32;

    std::map<std::string, SyncableUserWord> words;  // by the record's own key
    std::map<std::string, double> retired;  // key fingerprint -> latest retired deletion time
    std::map<int, LastUse> evictionCutoffs;  // key bucket (0-31) -> greatest evicted LastUse

    bool operator==(const UserDictSnapshot&) const = default;
    bool empty() const { return words.empty() && retired.empty() && evictionCutoffs.empty(); }

    // Folds another snapshot in: per fingerprint and bucket the greater summary, records by key.
    void merge(const UserDictSnapshot& other);
    // Folds records in by key (`merged(with:)` on the held record); never removes or compacts.
    void merge(const std::vector<SyncableUserWord>& records);
    void merge(const SyncableUserWord& record);

    // Retires old deletion marks, applies the summaries, enforces the live word and pair limits, and
    // bounds the retired summaries when asked; true when anything changed.
    bool compact(double now, int activeLimit, int bigramLimit, bool trimRetired);
    // Keeps the 1000 most recent retired summaries; true when it removed any.
    bool trimRetiredSummaries();

    // Merges `policy` in, then replays each key's pending edit over its record (removing keys whose
    // edit leaves no record).
    void apply(const std::map<std::string, UserWordEdit>& edits, const UserDictSnapshot& policy);

    // Base64 of the first 16 bytes of SHA-256 of the key (24 characters ending in "==").
    static std::string fingerprint(std::string_view key);

private:
    static int bucket(std::string_view key);
};

// "words" sorted by key, "retired" always, "evictionCutoffs" only when not empty. Decoding requires
// "words" and "retired" and throws nlohmann-json's errors on anything malformed.
void to_json(nlohmann::json& j, const UserDictSnapshot& snapshot);
void from_json(const nlohmann::json& j, UserDictSnapshot& snapshot);
void to_json(nlohmann::json& j, const UserDictSnapshot::LastUse& lastUse);
void from_json(const nlohmann::json& j, UserDictSnapshot::LastUse& lastUse);

}  // namespace pinloom
