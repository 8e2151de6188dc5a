// Reader of the personal word-pair file "user_bigram.bin": the boost a word gets when another word
// stands before it. The file is read into memory (it sits in a user-writable folder and is small);
// every bound is checked once at open and look-ups never fail. Immutable; safe from any thread.
#pragma once

#include "platform/MappedFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

// The file's header marks; UserBigramBuilder writes them.
namespace UserBigramFormat {
inline constexpr uint32_t magic = 0x47425550;  // "PUBG" read little-endian
inline constexpr uint16_t formatVersion = 1;
}  // namespace UserBigramFormat

class UserBigramReader {
public:
    static constexpr const char* filename = "user_bigram.bin";

    // Runs the opening checks; throws BinaryFormatError (the CRC only when verifyChecksum).
    UserBigramReader(std::shared_ptr<const platform::MappedFile> file, bool verifyChecksum);
    UserBigramReader(std::vector<uint8_t> data, bool verifyChecksum);
    // Reads the file into memory, as another process may replace or truncate it; a read failure
    // throws platform::PlatformError, a file past platform::kMaxUserFileBytes fileTooLarge.
    static std::shared_ptr<const UserBigramReader> open(const std::string& path, bool verifyChecksum);

    UserBigramReader(const UserBigramReader&) = delete;
    UserBigramReader& operator=(const UserBigramReader&) = delete;

    // The stored score; nullopt for an empty file, an empty word or a pair not stored.
    std::optional<uint8_t> quantizedScore(std::string_view previous, std::string_view next) const;
    // score / 255 x maxBoost for a stored score of 1 to 255.
    std::optional<double> boost(std::string_view previous, std::string_view next) const;
    // The boost of the first context probe of `precedingText` that has one, with `candidate` as next word.
    std::optional<double> contextBoost(std::string_view precedingText, std::string_view candidate) const;
    // Recomputes the CRC-32 of the body and compares it with the header's.
    bool verifyIntegrity() const;

    int64_t entryCount() const { return entryCount_; }
    double maxBoost() const { return maxBoost_; }
    uint32_t checksumCRC32() const { return checksumCRC32_; }
    const platform::MappedFile& mappedData() const { return *file_; }

private:
    std::shared_ptr<const platform::MappedFile> file_;
    int64_t entryCount_ = 0;
    double maxBoost_ = 0;
    uint32_t checksumCRC32_ = 0;
    int64_t keysOffset_ = 0;
    int64_t scoresOffset_ = 0;
};

}  // namespace pinloom
