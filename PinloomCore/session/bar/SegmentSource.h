// Segment candidates: candidates for only the beginning of a longer composition (a Chinese word or
// phrase for the first few syllables, an English word for the first few letters, or the first two
// letters kept as typed). Choosing one holds it and leaves the rest of the keys composed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

// The segment candidates of the raw `keys` (`typed` as the user typed them) over the syllables'
// lattices; the four facts about the whole-input candidates decide which prefixes get any.
std::vector<CandidateItem> segmentCandidates(const BarContext& context, std::string_view keys, std::string_view typed,
                                             const std::vector<SyllableLattice>& lattices, bool hasWholeChineseMatch,
                                             bool hasAuxiliaryMatches, bool hasWholeEnglishMatch,
                                             bool isTypedAuxiliaryPair);

// Places the segment candidates: the A-track items they repeat leave the bar (unless they cover the
// whole input), the first few go after the leading whole-input item and the rest at the end.
void addSegments(const BarContext& context, BarDraft& draft);

// Phrase decodes of segment candidates actually run (the others were reused) with this cache.
int64_t segmentPhraseDecodeCount(const SegmentPhraseCache* cache);

}  // namespace pinloom::bar
