// The bar of a composition while the full pipeline builds it: what every step reads (the keys as
// text, the syllable lattices, the facts of the composition) and the lists the steps extend, in
// the order they are made. The builder makes one per refresh and the steps hand it on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/sentence/ATrackDecoder.h"

namespace pinloom::bar {

struct BarDraft {
    // The composition's exact keys and the keys as typed (case kept), each read as text.
    std::string raw;
    std::string typed;
    bool isSwipeResult = false;
    bool isOpenPair = false;
    // Some tap came from a swipe.
    bool hasSwipedTap = false;
    std::vector<SyllableLattice> lattices;

    // The A-track items: decoded, then ranked by usage, later extended by completions and segments.
    std::vector<CandidateItem> aList;
    // What the frame decode gave for the auxiliary-code candidates; absent when it did not run.
    std::optional<std::vector<ATrackCandidate>> prefixCandidates;
    std::vector<CandidateItem> bItems;
    // Every candidate of the bar, in bar order.
    std::vector<CandidateItem> all;
    bool didDynamicYieldToBTrack = false;
    std::vector<CandidateItem> emojiMatches;
    // The personal aliases of the keys that are English words, for the Latin matches.
    std::vector<CandidateItem> englishAliases;
    // Facts of `all` right after the Latin matches, for the segment candidates.
    bool hasWholeChineseMatch = false;
    bool hasWholeEnglishMatch = false;
    std::vector<CandidateItem> slots;
    std::optional<std::string> composingText;
};

}  // namespace pinloom::bar
