// Reader of the system character-bigram file "pinloom_bigram.bin": the log-probability of one
// character following another, searched for in the mapped key array (narrowed first to the keys of
// the first character when the keys ascend). Every bound is checked once at open;
// look-ups never fail. Immutable; safe from any thread.
#pragma once

#include "platform/MappedFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pinloom {

class BigramReader {
public:
    static constexpr const char* filename = "pinloom_bigram.bin";

    // Runs the opening checks; throws BinaryFormatError (the CRC only when verifyChecksum).
    BigramReader(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum);
    BigramReader(std::vector<uint8_t> data, bool verifyChecksum);
    // Maps the file; a read failure throws platform::PlatformError.
    static std::shared_ptr<const BigramReader> open(const std::string& path, bool verifyChecksum);

    BigramReader(const BigramReader&) = delete;
    BigramReader& operator=(const BigramReader&) = delete;

    // The stored score of (char1, char2) in that order; nullopt when the pair is absent.
    std::optional<uint8_t> quantizedScore(uint32_t char1, uint32_t char2) const;
    // The same for `char1` before each of `seconds` (scores[i] for seconds[i]; the spans are as long),
    // finding the keys of `char1` once.
    void quantizedScores(uint32_t char1, std::span<const char32_t> seconds,
                         std::span<std::optional<uint8_t>> scores) const;
    // The pair's log-probability: floor x (1 - score / 255).
    std::optional<double> logProb(uint32_t char1, uint32_t char2) const;
    std::optional<double> logProb(char32_t first, char32_t second) const {
        return logProb(uint32_t(first), uint32_t(second));
    }
    // Recomputes the CRC-32 of the body and compares it with the header's.
    bool verifyIntegrity() const;

    int64_t entryCount() const { return entryCount_; }
    double logProbFloor() const { return logProbFloor_; }
    uint32_t checksumCRC32() const { return checksumCRC32_; }
    const platform::MappedFile& mappedData() const { return *file_; }

private:
    size_t firstCharSlot(uint32_t scalar) const;
    // The keys to search for a pair beginning with `char1`: its own run, none, or all keys.
    struct KeyRange {
        int64_t start = 0;
        int64_t count = 0;
    };
    KeyRange keysOf(uint32_t char1) const;

    std::shared_ptr<const platform::MappedFile> file_;
    int64_t entryCount_ = 0;
    double logProbFloor_ = 0;
    uint32_t checksumCRC32_ = 0;
    int64_t keysOffset_ = 0;
    int64_t scoresOffset_ = 0;
    // The keys of each first character, by open addressing on the character over a power-of-two
    // table at most half full; empty when the keys do not strictly ascend.
    struct FirstCharKeys {
        uint32_t scalar = 0;
        uint32_t start = 0;
        uint32_t end = 0;  // 0: a free slot (every first character has keys)
    };
    std::vector<FirstCharKeys> firstChars_;
    size_t firstCharShift_ = 0;  // the hash of a character is its top bits after this shift
};

}  // namespace pinloom
