// The spatial model's readings of taps: one possible key of a tap, and one possible syllable of a tap
// pair (a token keeps a list, best first). Scores are log-domain, higher is better.
#pragma once

#include <cstdint>

namespace pinloom {

struct ScoredKeyCandidate {
    uint8_t key = 0;
    double score = 0;  // 0.0 for a key that is certain
    double normalizedDistance = 0;  // tap to the key's (offset) centre in key units, before hitbox scaling
    double hitboxScale = 1.0;  // 1.0 = no scaling
    bool isExactKey = false;  // the key the tap event names
    bool operator==(const ScoredKeyCandidate&) const = default;
};

struct ScoredSyllableCandidate {
    uint16_t syllableID = 0;
    uint8_t firstKey = 0;  // key read for the initial tap
    uint8_t secondKey = 0;  // key read for the final tap
    double spatialScore = 0;
    bool isExactMatch = false;  // both keys are the typed ones
    bool operator==(const ScoredSyllableCandidate&) const = default;
};

}  // namespace pinloom
