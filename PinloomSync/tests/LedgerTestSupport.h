// Record makers shared by the ledger tests.
#pragma once

#include <optional>
#include <random>
#include <string>

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomSync/records/UserDictSnapshot.h"

namespace pinloom::ledger_test {

// The last parameter, importedCount, goes fourth to the constructor, ahead of lastUsedAt, so the
// two argument lists do not line up by position.
inline SyncableUserWord word(const std::string& pinyin, const std::string& text, uint64_t count, double lastUsedAt,
                             std::optional<double> deletedAt = std::nullopt,
                             std::optional<bool> isLearned = std::nullopt, uint64_t importedCount = 0) {
    return SyncableUserWord(pinyin, text, count, importedCount, lastUsedAt, deletedAt, isLearned);
}

// A random snapshot over a small key space, so that independent draws share keys, summaries and buckets.
inline UserDictSnapshot randomSnapshot(std::mt19937_64& rng, int maxWords = 12) {
    std::uniform_int_distribution<int> keyIndex(0, 19), smallCount(0, 5), time(0, 40), coin(0, 2);
    UserDictSnapshot s;
    int n = std::uniform_int_distribution<int>(0, maxWords)(rng);
    for (int i = 0; i < n; ++i) {
        int k = keyIndex(rng);
        // Pinyin and text both come from k, so a repeated index builds the same record key and
        // merge combines the entries; the snapshot can end with fewer than n words. Index 4 gives
        // @bg:前4, index 5 gives ci5.
        std::string pinyin = (k % 4 == 0 ? "@bg:前" : "ci") + std::to_string(k);
        std::optional<double> deleted;
        if (coin(rng) == 0) deleted = double(time(rng));
        std::optional<bool> learned;
        // Three equally likely draws: 0 is false, 1 is true and 2 leaves the flag unset, so merges
        // also meet records without it.
        if (int c = coin(rng); c != 2) learned = c == 1;
        s.merge(word(pinyin, "词" + std::to_string(k), smallCount(rng), double(time(rng)), deleted, learned,
                     smallCount(rng)));
    }
    int r = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < r; ++i)
        s.retired[UserDictSnapshot::fingerprint("ci" + std::to_string(keyIndex(rng)) + ":x")] = time(rng);
    int c = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < c; ++i) {
        int b = std::uniform_int_distribution<int>(0, 5)(rng);
        UserDictSnapshot::LastUse use{double(time(rng)), "k" + std::to_string(keyIndex(rng))};
        auto [it, inserted] = s.evictionCutoffs.emplace(b, use);
        // A bucket drawn twice keeps the greater cutoff, whatever the draw order; emplace alone
        // would leave the first.
        if (!inserted && it->second < use) it->second = use;
    }
    return s;
}

}  // namespace pinloom::ledger_test
