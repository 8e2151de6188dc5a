// Merges the two ranked candidate tracks of a composition (A-track words and sentences, B-track
// characters picked by auxiliary code) into the bar's candidate list and its first screen, according
// to the engine state. A pure value: it keeps no state, reads no dictionary and cannot fail, so any
// thread may call it.
#pragma once

#include <vector>

#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/model/EngineState.h"

namespace pinloom {

struct CandidateArbiter {
    // In the ambiguous state a best A-track score strictly below this counts as weak and the first
    // screen goes to the B-track.
    double yieldThreshold = -12.5;
    // Slots of the first screen; a negative value counts as 0.
    int firstScreenCapacity = 5;

    struct ArbitrationOutput {
        std::vector<CandidateItem> allCandidates;
        size_t firstScreenCount = 0;  // the first screen is always the head of allCandidates
        bool didDynamicYieldToBTrack = false;

        std::vector<CandidateItem> firstScreenSlots() const;

        bool operator==(const ArbitrationOutput&) const = default;
    };

    // `aTrack` and `bTrack` are each in their decoder's order, best first; their items move into the
    // result. Items of the two tracks are matched by exact text only. In the ambiguous state the
    // B-track items that get no slot are folded into one auxiliary capsule item, the last slot built.
    ArbitrationOutput arbitrate(const EngineState& state, std::vector<CandidateItem> aTrack,
                                std::vector<CandidateItem> bTrack) const;

    bool operator==(const CandidateArbiter&) const = default;
};

}  // namespace pinloom
