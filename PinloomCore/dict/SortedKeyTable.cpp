/*
 * Locates the key and score arrays of a mapped pair file and looks up one score by key. open
 * validates the offsets and returns them; find then trusts them and does no bounds checks of its
 * own, so it must get values that came from open.
 */
#include "PinloomCore/dict/SortedKeyTable.h"

#include "PinloomCore/dict/BinaryFormat.h"

namespace pinloom {

// The header fields are read with no length test here, so the caller checks the common header
// first, as UserBigramReader does.
SortedKeyTable SortedKeyTable::open(std::span<const uint8_t> file) {
    const uint8_t* p = file.data();
    // 32-bit fields summed in 64-bit arithmetic cannot wrap.
    const uint64_t count = BinaryFormat::readU32(p + 8);
    const uint64_t keysOffset = BinaryFormat::readU32(p + 12);
    const uint64_t scoresOffset = BinaryFormat::readU32(p + 16);
    if (keysOffset % BinaryFormat::sectionAlignment != 0)
        throw BinaryFormatError(BinaryFormatError::unalignedSection{"keys", int64_t(keysOffset)});
    if (scoresOffset % BinaryFormat::sectionAlignment != 0)
        throw BinaryFormatError(BinaryFormatError::unalignedSection{"scores", int64_t(scoresOffset)});
    // The keys come first and their scores after them, as both builders write them.
    const BinaryFormat::SectionBounds sections[] = {{"keys", keysOffset, 8 * count}, {"scores", scoresOffset, count}};
    BinaryFormat::checkSectionLayout(file, sections);
    return {int64_t(count), int64_t(keysOffset), int64_t(scoresOffset), BinaryFormat::readU32(p + 24)};
}

std::optional<uint8_t> SortedKeyTable::find(const uint8_t* file, int64_t keysOffset, int64_t scoresOffset,
                                            int64_t count, uint64_t key) {
    int64_t low = 0, high = count;
    while (low < high) {
        // Rounds down within the half-open range, so middle stays below high. Among keys 10, 20,
        // 30, 40, a search for 30 tries index 1, then index 2, and returns score byte 2.
        const int64_t middle = low + (high - low - 1) / 2;
        const uint64_t found = BinaryFormat::readU64(file + keysOffset + 8 * middle);
        if (found == key) return file[scoresOffset + middle];
        if (found < key) low = middle + 1;
        else high = middle;
    }
    return std::nullopt;
}

}  // namespace pinloom
