// The length look-ahead's page: the words and phrases covering exactly the first n syllables, for the
// client's list of candidates by length. The look-ahead runs it off the session's thread, over a
// context of a scratch session of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/sources/LengthCandidates.h"

namespace pinloom::bar {

// The page for the syllables `path` (spelt `code`, with their exact `lattices`) of the bar
// `snapshot`: "length:" items ranked by usage, the bar's own items of that length after them, 24 at
// most; with `canDelete` the personal words among them are deletable.
LengthCandidates lengthCandidates(const BarContext& context, const CandidateBarSnapshot& snapshot,
                                  const std::vector<uint16_t>& path, const std::string& code,
                                  const std::vector<SyllableLattice>& lattices, bool canDelete);

}  // namespace pinloom::bar
