// The auxiliary-code (shape key) candidates of the bar: after complete syllables, one or two keys
// that name a character by its shape pick the characters of the first syllable that carry that code
// and the decoded words whose first character carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

// The B-track list for the auxiliary keys `aux1` and `aux2` over the frame decode's prefix
// candidates: plain words, the first syllable's characters, then the spatially corrected ones, each
// ranked by usage, one item per text.
std::vector<CandidateItem> auxiliaryCandidates(const BarContext& context, std::vector<ATrackCandidate> prefixCandidates,
                                               uint8_t aux1, std::optional<uint8_t> aux2);

// The draft's B items, made whenever a frame was decoded.
void addShapeKeyCandidates(const BarContext& context, BarDraft& draft);

}  // namespace pinloom::bar
