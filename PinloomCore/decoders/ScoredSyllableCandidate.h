// One syllable reading of two taps as the spatial model scores it; a token keeps a list, best first.
#pragma once

#include <cstdint>

namespace pinloom {

struct ScoredSyllableCandidate {
    uint16_t syllableID = 0;
    uint8_t firstKey = 0;   // key read for the initial tap
    uint8_t secondKey = 0;  // key read for the final tap
    double spatialScore = 0;
    bool isExactMatch = false;  // both keys are the typed ones
    bool operator==(const ScoredSyllableCandidate&) const = default;
};

}  // namespace pinloom
