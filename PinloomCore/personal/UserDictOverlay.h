// The personal words and word pairs committed or deleted since the personal files were last compiled,
// held in memory by one input session so a word just chosen ranks at once and one just deleted hides.
// Refilled from the change queues at session start and after every reload. A plain value owned by its
// session; no locking.
#pragma once

#include "PinloomCore/personal/OverlayWordEntry.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pinloom {

struct UserDictOverlay {
    // Per normalised reading, ordered by count, highest first; never an empty array.
    std::unordered_map<std::string, std::vector<OverlayWordEntry>> wordsByPinyin;
    // Use count per word pair, keyed by UserBigramHash::hash(previous, next).
    std::unordered_map<uint64_t, uint32_t> bigramsByHash;
    std::unordered_map<std::string, std::unordered_set<std::string>> deletedWords;
    std::unordered_set<uint64_t> deletedBigramHashes;
    int maxEntries = 0;  // most word pairs kept

    static constexpr double entryLogProb = -1.5;

    explicit UserDictOverlay(int maxEntries = 0) : maxEntries(maxEntries) {}

    void clear();
    void apply(const std::vector<UserDictDeltaEvent>& events);
    void recordCommit(std::string_view pinyin, std::string_view text, uint32_t countDelta, double at);
    void recordDelete(std::string_view pinyin, std::string_view text);
    // min(1.4 + 0.95 ln(1 + count), 4.2); nothing for a deleted, unknown or zero-count pair.
    std::optional<double> bigramBoost(std::string_view previous, std::string_view next) const;
    bool isBigramDeleted(std::string_view previous, std::string_view next) const;

    bool operator==(const UserDictOverlay&) const = default;
};

}  // namespace pinloom
