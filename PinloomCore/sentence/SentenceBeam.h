// The sentence beam an input session keeps between keystrokes for its sentence look-ahead: one row per
// syllable position, recomputed only from the first position whose lattice or preferred sentence
// prefixes changed. For five or more syllables it adds variants of the best sentences with one inner
// word read another way. Expansions take the beam's lock, so they never overlap; any thread may call.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/sentence/ATrackDecoder.h"

namespace pinloom {

struct UserDictOverlay;

class ATrackDecoder::SentenceBeam {
public:
    struct Row {
        SyllableLattice lattice;  // the lattice of the row's syllable when it was computed
        std::vector<std::string> previous;  // the preferred prefix texts of the row's position then
        std::vector<BeamPath> paths;  // at most 24, best first
        std::vector<BeamPath> independent;  // at most 8, scored without pair terms or boosts
        bool operator==(const Row&) const = default;
    };
    // Syllable count k -> texts of sentences over the first k syllables that should keep being extended.
    using PreferredPrefixes = std::map<int64_t, std::vector<std::string>>;

    SentenceBeam() = default;
    SentenceBeam(const SentenceBeam&) = delete;
    SentenceBeam& operator=(const SentenceBeam&) = delete;

    // Sentences over the first `end` syllables (1 <= end <= lattices). A stop request returns an empty
    // list at the next position or variant; rows finished before it stay for the next expansion.
    std::vector<ATrackCandidate> expand(const ATrackDecoder& decoder, std::span<const SyllableLattice> lattices,
                                        int64_t end, const PreferredPrefixes& preferred, std::string_view context,
                                        const OverlayWords& overlayWords, const ATrackPairOverlay* userOverlay,
                                        std::stop_token stop = {});

    // The same over a session's overlay: its personal words and its pair boosts.
    std::vector<ATrackCandidate> expand(const ATrackDecoder& decoder, std::span<const SyllableLattice> lattices,
                                        int64_t end, const PreferredPrefixes& preferred, std::string_view context,
                                        const UserDictOverlay& overlay, std::stop_token stop = {});

    // A copy of the rows, for inspection.
    std::vector<Row> rows() const;

private:
    Row computeRow(const ATrackDecoder& decoder, std::span<const SyllableLattice> lattices, size_t position,
                   const PreferredPrefixes& preferred, const std::vector<std::string>& probes,
                   const OverlayWords& overlayWords, const ATrackPairOverlay* userOverlay) const;

    mutable std::mutex lock_;
    std::vector<Row> rows_;
};

}  // namespace pinloom
