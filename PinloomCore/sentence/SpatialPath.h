// The most likely readings of a span of typed syllables: one syllable per lattice, ranked by summed
// spatial score. The span lookup turns each reading into a pinyin key for the personal overlay words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "PinloomCore/model/ScoredSyllableCandidate.h"

namespace pinloom {

// The ordered syllable candidates of one typed syllable; readers use at most the first four.
using SyllableLattice = std::vector<ScoredSyllableCandidate>;

inline constexpr size_t latticeReadLimit = 4;

struct SpatialPath {
    std::vector<uint16_t> syllables;
    double spatialScore = 0;
    bool isCorrection = false;  // some chosen candidate is not the exact reading
    bool operator==(const SpatialPath&) const = default;
};

// At most `maxPaths` readings, best first; equal scores keep their order of generation. No lattices
// give the single empty path; an empty lattice anywhere gives none.
std::vector<SpatialPath> enumerateSpatialPaths(std::span<const SyllableLattice> lattices, int64_t maxPaths);

}  // namespace pinloom
