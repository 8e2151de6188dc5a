/*
 * Supplies the scheme's syllable count as a 16-bit number, worked out on the first call and kept
 * afterwards.
 */
#include "PinloomCore/decoders/EmojiSearch.h"

#include "PinloomCore/scheme/PinloomSchema.h"

#include <cstdio>
#include <cstdlib>

namespace pinloom {

uint16_t EmojiSearch::historySyllable() {
    static const uint16_t value = [] {
        int count = PinloomSchema::syllableCount();
        // A larger count would wrap in the cast below, so the process stops instead.
        if (count > 65535) {
            std::fprintf(stderr, "EmojiSearch: syllable count %d does not fit in 16 bits\n", count);
            std::abort();
        }
        return static_cast<uint16_t>(count);
    }();
    return value;
}

}  // namespace pinloom
