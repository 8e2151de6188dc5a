// The initial-character table "pinloom_initial_chars.bin": for every initial key, up to 15 of the most
// frequent characters whose syllable starts with it, offered when the input ends in a lone initial.
// 26 blocks of 15 six-byte records, no header. Immutable; safe from any thread.
#pragma once

#include "platform/MappedFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pinloom {

struct DATInputWord;

class InitialTopCharTable {
public:
    static constexpr const char* filename = "pinloom_initial_chars.bin";
    static constexpr int recordsPerKey = 15;
    static constexpr int recordSize = 6;
    static constexpr int blockSize = recordsPerKey * recordSize;
    static constexpr int64_t byteCount = 26 * blockSize;  // 2,340

    struct Entry {
        char32_t scalar = 0;
        uint16_t syllableID = 0;
        uint8_t frequency = 0;
        bool operator==(const Entry&) const = default;
    };

    struct BuildResult {
        std::vector<uint8_t> data;  // always byteCount bytes
        int64_t entryCount = 0;  // records written
    };

    // Maps the file; throws platform::PlatformError when it cannot be read and
    // BinaryFormatError::corruptedSectionBounds("pinloom_initial_chars.bin") when its size is wrong.
    static InitialTopCharTable open(const std::string& path);
    explicit InitialTopCharTable(std::shared_ptr<const platform::MappedFile> file);

    // The characters of an initial key ('a'..'z'), most frequent first; empty for any other byte.
    std::vector<Entry> entries(uint8_t initialKey) const;

    // The table from the single-character words of a word list: for each initial the 15 most
    // frequent ideographs; ineligible words are dropped.
    static BuildResult build(const std::vector<DATInputWord>& words);

    const platform::MappedFile& mappedData() const { return *file_; }

private:
    std::shared_ptr<const platform::MappedFile> file_;
};

}  // namespace pinloom
