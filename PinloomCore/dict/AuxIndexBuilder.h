// Builds the auxiliary-code index file ("PAUX"): for every syllable and first shape key, the characters
// with their second key, frequency and shape components. Also writes the headerless character table
// read by CharAuxLookup. Used by the dictionary tool; nothing calls it at run time.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace pinloom {

// One character code of one syllable, as the dictionary data supplies it.
struct AuxInputEntry {
    uint16_t syllableID = 0;
    uint8_t aux1 = 0;  // first shape key, 'a'..'z'
    uint8_t aux2 = 0;  // second shape key, 'a'..'z', or 0 when the code has one key
    uint32_t unicode = 0;  // the character's scalar value
    uint8_t unigramFreq = 0;  // larger means more frequent
    std::set<std::string> components;  // shape-component labels, may be empty
    bool operator==(const AuxInputEntry&) const = default;
};

struct AuxBuildStats {
    int64_t syllableCount = 0;
    int64_t slotCount = 0;
    int64_t nonEmptySlotCount = 0;  // slots with at least one entry
    int64_t entryCount = 0;  // entries written, after merging
    int64_t totalBytes = 0;
    uint32_t checksumCRC32 = 0;
    bool operator==(const AuxBuildStats&) const = default;
};

struct AuxBuildResult {
    std::vector<uint8_t> data;
    AuxBuildStats stats;
};

struct CharacterLookupBuildResult {
    std::vector<uint8_t> data;  // always CharAuxLookup::byteCount bytes
    int64_t entryCount = 0;  // characters written
};

namespace AuxIndexBuilder {

// The whole index file. Entries with the same syllable, first key, character and second key are
// merged (larger frequency, union of components), so the bytes do not depend on input order.
// Throws BinaryFormatError::invalidInput for input the format cannot hold.
AuxBuildResult build(const std::vector<AuxInputEntry>& entries, uint16_t syllableCount);

// The 41,984-byte character table: one (first key, second key) per character of U+4E00..U+9FFF,
// the best code of each character. Entries outside that range are dropped; never fails.
CharacterLookupBuildResult buildCharacterLookup(const std::vector<AuxInputEntry>& entries);

}  // namespace AuxIndexBuilder

}  // namespace pinloom

template <>
struct std::hash<pinloom::AuxInputEntry> {
    size_t operator()(const pinloom::AuxInputEntry& e) const noexcept {
        size_t h = std::hash<uint64_t>{}((uint64_t(e.syllableID) << 48) | (uint64_t(e.aux1) << 40) |
                                         (uint64_t(e.aux2) << 32) | e.unicode);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(e.unigramFreq);
        for (const auto& label : e.components) mix(std::hash<std::string>{}(label));
        return h;
    }
};
