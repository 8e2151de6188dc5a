// Emoji search over the emoji resource. The personal trie shares its syllable count: readings
// "@emoji", "@en:" and "@raw:" take the edges historySyllable, +1 and +2.
#pragma once

#include <cstdint>

namespace pinloom {

class EmojiSearch {
public:
    // The scheme's syllable count (416), computed once.
    static uint16_t historySyllable();
};

}  // namespace pinloom
