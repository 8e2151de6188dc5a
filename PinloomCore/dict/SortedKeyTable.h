// The layout shared by the two pair files (system bigrams and user bigrams): behind the 64-byte
// header a strictly ascending array of 64-bit keys and one score byte per key. This checks the
// two sections at open and binary-searches the mapped keys without copying.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace pinloom {

struct SortedKeyTable {
    int64_t count = 0;
    int64_t keysOffset = 0;
    int64_t scoresOffset = 0;
    uint32_t checksum = 0;

    // Reads count (offset 8), keys offset (12), scores offset (16) and checksum (24) of a file whose
    // magic and version are already checked, then checks in order: both offsets multiples of 8
    // (unalignedSection "keys", "scores"), then both sections within the file and behind the header
    // (corruptedSectionBounds "keys", "scores"), the scores starting at or after the end of the keys
    // (corruptedSectionBounds "scores"). Throws BinaryFormatError.
    static SortedKeyTable open(std::span<const uint8_t> file);

    // The score of `key`, searched over sections that open() has bounded.
    static std::optional<uint8_t> find(const uint8_t* file, int64_t keysOffset, int64_t scoresOffset, int64_t count,
                                       uint64_t key);
};

}  // namespace pinloom
