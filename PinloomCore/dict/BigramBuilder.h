// Builds the system character-bigram file ("PBIG"): a sorted array of character pairs with one
// quantized log-probability byte each, against a floor stored in the header. Used by the dictionary
// tool; nothing calls it at run time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pinloom {

struct BigramInputEntry {
    uint32_t char1 = 0;  // scalar of the first character
    uint32_t char2 = 0;  // scalar of the second character
    uint8_t score = 0;  // quantized log-probability against the builder's floor
    // The sort key: first character in the high half, so keys sort by first, then second character.
    uint64_t packedKey() const { return (uint64_t(char1) << 32) | char2; }
    bool operator==(const BigramInputEntry&) const = default;
};

struct BigramBuildStats {
    int64_t entryCount = 0;  // pairs written
    int64_t totalBytes = 0;
    double logProbFloor = 0;  // the floor as stored (thousandths / 1000)
    uint32_t checksumCRC32 = 0;
    bool operator==(const BigramBuildStats&) const = default;
};

struct BigramBuildResult {
    std::vector<uint8_t> data;
    BigramBuildStats stats;
};

namespace BigramBuilder {

// The whole file. A pair given twice keeps its larger score. Throws BinaryFormatError::invalidInput
// when the floor is not negative (or rounds to zero thousandths) or the table is too large.
BigramBuildResult build(const std::vector<BigramInputEntry>& entries, double logProbFloor);

}  // namespace BigramBuilder

}  // namespace pinloom

template <>
struct std::hash<pinloom::BigramInputEntry> {
    size_t operator()(const pinloom::BigramInputEntry& e) const noexcept {
        return std::hash<uint64_t>{}(e.packedKey() * 31 + e.score);
    }
};
