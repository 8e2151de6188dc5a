// What the A-track decoder's beam rows (ATrackBeamRows.cpp) give the decodes built on them.
// Internal to the decoder's units.
#pragma once

#include <vector>

#include "PinloomCore/sentence/ATrackDecoder.h"

namespace pinloom {

// What fillBeamRows gives back. The rows, their keys and the first syllable's words are the cache's
// (or, for the words, the caller's whole-input words) when they outlive the call, and else held here;
// the beam over all syllables is always held here.
struct ATrackDecoder::BeamRows {
    std::vector<BeamPath> last;  // the beam over all syllables

    const std::vector<std::vector<BeamPath>>& rows() const { return sharedRows ? *sharedRows : ownRows; }
    const std::vector<RowKeys>& rowKeys() const { return sharedRowKeys ? *sharedRowKeys : ownRowKeys; }
    const std::vector<SpanMatch>& leadingSingles() const {
        return sharedLeadingSingles ? *sharedLeadingSingles : ownLeadingSingles;
    }

    const std::vector<std::vector<BeamPath>>* sharedRows = nullptr;
    const std::vector<RowKeys>* sharedRowKeys = nullptr;
    const std::vector<SpanMatch>* sharedLeadingSingles = nullptr;
    std::vector<std::vector<BeamPath>> ownRows;
    std::vector<RowKeys> ownRowKeys;
    std::vector<SpanMatch> ownLeadingSingles;
};

}  // namespace pinloom
