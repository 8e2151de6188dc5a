// One double-pinyin syllable of a composition: the initial and final taps, the syllable the exact keys
// form, and the readings the spatial model offers for imprecise taps. Plain value, never encoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/ScoredSyllableCandidate.h"

namespace pinloom {

struct SyllableToken {
    KeyTapEvent firstTap;
    KeyTapEvent secondTap;
    std::optional<uint16_t> exactSyllableID;  // absent when the exact keys form no syllable
    std::vector<ScoredSyllableCandidate> spatialCandidates;  // best first
    bool isFromSwipe = false;

    SyllableToken() = default;
    // `isFromSwipe` is also set when either tap comes from a swipe.
    SyllableToken(KeyTapEvent firstTap, KeyTapEvent secondTap, std::optional<uint16_t> exactSyllableID,
                  std::vector<ScoredSyllableCandidate> spatialCandidates, bool isFromSwipe);

    // The exact syllable, else the spatial model's first reading, else nothing.
    std::optional<uint16_t> primarySyllableID() const;
    // The two exact keys as text ("ni"); empty when either key is not ASCII.
    std::string exactCode() const;

    bool operator==(const SyllableToken&) const = default;
};

}  // namespace pinloom
