// Builds the bytes of a "PDAT" word trie from words with their syllable-ID paths. The output is a
// pure function of the set of input words: any input order gives the same bytes. The personal
// dictionary compiler writes its result to the personal trie; the main dictionary has the same layout.
#pragma once

#include "PinloomCore/dict/CandidateUsage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pinloom {

struct DATInputWord {
    std::vector<uint16_t> syllables;  // the trie path, each ID below the syllable count
    std::string word;
    uint8_t freq = 0;  // quantized log-probability
    uint8_t flags = 0;  // DATWordEntry::flagUserWord for personal words
    std::optional<CandidateUsage> usage;
    bool operator==(const DATInputWord&) const = default;
};

struct DATBuildStats {
    int64_t nodeCount = 0;
    int64_t bucketCount = 0;
    int64_t entryCount = 0;
    int64_t utf8PoolBytes = 0;
    int64_t totalBytes = 0;
    uint32_t checksumCRC32 = 0;
    bool operator==(const DATBuildStats&) const = default;
};

struct DATBuildResult {
    std::vector<uint8_t> data;
    DATBuildStats stats;
};

namespace DATBuilder {

// The longest word text the format stores, in UTF-8 bytes (its length is one byte).
inline constexpr size_t maxWordBytes = 255;

// Throws BinaryFormatError::invalidInput for an ID not below `syllableCount`, a text longer than
// maxWordBytes or not UTF-8, or a trie too large for the format. Words with an empty path or text
// are skipped.
DATBuildResult build(const std::vector<DATInputWord>& words, uint16_t syllableCount);

// Why a trie of these sizes cannot be written (a message for invalidInput), or nothing when it fits.
std::optional<std::string> formatLimitViolation(uint64_t nodeCount, uint64_t bucketCount, uint64_t entryCount,
                                                uint64_t poolBytes);

}  // namespace DATBuilder

}  // namespace pinloom
