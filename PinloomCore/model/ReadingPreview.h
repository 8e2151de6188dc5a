// The full-pinyin reading line above the candidates: the selected segments, a blank, then the pending
// raw keys expanded pair by pair into full-pinyin syllables separated by apostrophes, with literal keys
// kept where no syllable applies. A pure function of one snapshot; the candidate panel calls it.
#pragma once

#include "PinloomCore/model/CandidateBarSnapshot.h"

#include <optional>
#include <string>

namespace pinloom {

// The reading for `candidate`, or, when none is given, for the candidate that stands for the
// composition (a Latin entry that spells the whole input, else the first one on screen).
std::string fullPinyinPreview(const CandidateBarSnapshot& snapshot,
                              const std::optional<CandidateItem>& candidate = std::nullopt);

}  // namespace pinloom
