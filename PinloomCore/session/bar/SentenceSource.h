// The sentence decoding of the bar: the syllables' lattices read by the A-track decoder, as words
// and sentences over the whole input in the normal state, or as the phonetic and prefix lists of a
// frame when auxiliary-code keys follow the syllables.
#pragma once

#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

// Fills the draft's lattices and A list, and its prefix candidates when a frame was decoded. With an
// open pair and keys after it nothing is decoded.
void decodeSentences(const BarContext& context, BarDraft& draft);

// Orders the decoded A list by the user's history; a lone exact syllable typed on its own keeps the
// character last chosen for it in front.
void rankSentencesByUsage(const BarContext& context, BarDraft& draft);

}  // namespace pinloom::bar
