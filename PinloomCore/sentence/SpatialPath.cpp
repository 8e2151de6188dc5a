/*
 * Grows readings one lattice at a time, pairing each kept path with each candidate read, then
 * sorts and cuts before the next lattice.
 */
#include "PinloomCore/sentence/SpatialPath.h"

#include <algorithm>

#include "PinloomCore/model/ScoreOrder.h"

namespace pinloom {

std::vector<SpatialPath> enumerateSpatialPaths(std::span<const SyllableLattice> lattices, int64_t maxPaths) {
    std::vector<SpatialPath> paths{SpatialPath{}};
    for (const auto& lattice : lattices) {
        if (lattice.empty()) return {};
        const size_t read = std::min(lattice.size(), latticeReadLimit);
        std::vector<SpatialPath> next;
        // With 10 paths kept and four candidates read, a step makes 40 paths.
        next.reserve(paths.size() * read);
        for (const auto& path : paths) {
            for (size_t c = 0; c < read; ++c) {
                const auto& candidate = lattice[c];
                SpatialPath grown = path;
                grown.syllables.push_back(candidate.syllableID);
                grown.spatialScore += candidate.spatialScore;
                grown.isCorrection = path.isCorrection || !candidate.isExactMatch;
                next.push_back(std::move(grown));
            }
        }
        std::stable_sort(next.begin(), next.end(), [](const SpatialPath& a, const SpatialPath& b) {
            return scoreRanksBefore(a.spatialScore, b.spatialScore);
        });
        // A negative limit counts as zero. Cutting early costs no better reading, since all
        // partial paths face the same later candidates and scores simply add up.
        const size_t keep = maxPaths < 0 ? 0 : static_cast<size_t>(maxPaths);
        if (next.size() > keep) next.resize(keep);
        paths = std::move(next);
    }
    return paths;
}

}  // namespace pinloom
