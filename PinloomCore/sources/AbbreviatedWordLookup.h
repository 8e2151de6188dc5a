// Words of three or more syllables typed by the first keys of their syllables ("initials"), some
// syllables optionally spelled with both keys. Walks the main and personal tries and the personal
// overlay along every reading of the keys as syllables and returns the words with at least three
// initials as ranked abbreviation candidates ("abbreviation:" + word). Stateless; any thread.
#pragma once

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/personal/UserDictOverlay.h"
#include "PinloomCore/scheme/PinloomSchema.h"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace pinloom::AbbreviatedWordLookup {

// The scheme's syllables grouped by first key, each list in syllable order; built once.
const std::map<uint8_t, std::vector<PinloomSyllableInfo>>& syllablesByInitial();

// Ranked candidates for the typed keys: higher score first, equal scores by text. Empty for fewer
// than three keys. A syllable may be spelled with both keys only when five or more keys are typed.
std::vector<CandidateItem> candidates(std::span<const uint8_t> keys, const DictionaryBundle& bundle,
                                      const UserDictOverlay& overlay);

}  // namespace pinloom::AbbreviatedWordLookup
