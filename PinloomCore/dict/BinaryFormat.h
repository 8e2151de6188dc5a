// Rules shared by every compiled dictionary file that starts with the 64-byte header (word trie,
// auxiliary-code index, bigram tables): constants, the common opening checks, CRC-32 of the body,
// the one-byte log-probability scale, little-endian byte helpers and the two fixed 8-byte records.
// Readers and builders of every format use these; all functions are pure and thread-safe.
#pragma once

#include "platform/MappedFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pinloom {

// The one error of reading and writing these files. Never shown to the user; what() is a developer
// description. Equality compares the case and every payload value.
class BinaryFormatError : public std::runtime_error {
public:
    struct invalidMagic {
        uint32_t expected = 0;
        uint32_t actual = 0;
        bool operator==(const invalidMagic&) const = default;
    };
    struct unsupportedVersion {
        uint16_t expected = 0;
        uint16_t actual = 0;
        bool operator==(const unsupportedVersion&) const = default;
    };
    struct truncatedFile {
        int64_t expectedMinBytes = 0;
        int64_t actualBytes = 0;
        bool operator==(const truncatedFile&) const = default;
    };
    struct corruptedSectionBounds {
        std::string section;
        bool operator==(const corruptedSectionBounds&) const = default;
    };
    struct unalignedSection {
        std::string section;
        int64_t offset = 0;
        bool operator==(const unalignedSection&) const = default;
    };
    struct checksumMismatch {
        uint32_t expected = 0;  // stored in the header
        uint32_t actual = 0;  // computed over the file
        bool operator==(const checksumMismatch&) const = default;
    };
    struct invalidSyllableCount {
        uint16_t expected = 0;
        uint16_t actual = 0;
        bool operator==(const invalidSyllableCount&) const = default;
    };
    struct invalidInput {
        std::string message;
        bool operator==(const invalidInput&) const = default;
    };
    struct fileTooLarge {
        int64_t maxBytes = 0;  // the most the reader takes into memory
        bool operator==(const fileTooLarge&) const = default;
    };
    using Case = std::variant<invalidMagic, unsupportedVersion, truncatedFile, corruptedSectionBounds, unalignedSection,
                              checksumMismatch, invalidSyllableCount, invalidInput, fileTooLarge>;

    explicit BinaryFormatError(Case errorCase);
    const Case& errorCase() const noexcept { return case_; }
    bool operator==(const BinaryFormatError& other) const { return case_ == other.case_; }

    static std::string describe(const Case& errorCase);

private:
    Case case_;
};

namespace BinaryFormat {

inline constexpr int headerSize = 64;
inline constexpr int sectionAlignment = 8;
inline constexpr uint16_t formatVersion = 1;

// Four ASCII letters read as a little-endian UInt32 (first letter in the low byte).
constexpr uint32_t magicValue(const char (&letters)[5]) {
    return uint32_t(uint8_t(letters[0])) | uint32_t(uint8_t(letters[1])) << 8 | uint32_t(uint8_t(letters[2])) << 16 |
           uint32_t(uint8_t(letters[3])) << 24;
}
inline constexpr uint32_t datMagic = magicValue("PDAT");
inline constexpr uint32_t auxMagic = magicValue("PAUX");
inline constexpr uint32_t bigramMagic = magicValue("PBIG");

inline constexpr double defaultLogProbFloor = -12.0;
inline constexpr int32_t defaultLogProbFloorMilli = -12000;

// CRC-32 (ISO-HDLC, as zlib and PNG) of all bytes; 0 for none.
uint32_t crc32(std::span<const uint8_t> bytes);
// CRC-32 of the bytes from `start` to the end; 0 when `start` is at or beyond the end.
uint32_t crc32(std::span<const uint8_t> bytes, int64_t start);

// Log-probability to the one-byte scale: the floor maps to 0, 0.0 to 255. A floor that is not
// negative gives 0 for everything; the floor must be finite.
uint8_t quantize(double logProb, double floor);
double dequantize(uint8_t quantized, double floor);

// Smallest multiple of `alignment` (a power of two) that is at least `value`.
constexpr int64_t alignUp(int64_t value, int64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
// Appends zero bytes up to the next multiple of `alignment`; an empty buffer stays empty.
void appendPadding(std::vector<uint8_t>& data, int64_t alignment);

// Little-endian reads at a byte offset the caller has already bounded.
inline uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t readI32(const uint8_t* p) { return static_cast<int32_t>(readU32(p)); }
inline uint64_t readU64(const uint8_t* p) { return uint64_t(readU32(p)) | uint64_t(readU32(p + 4)) << 32; }
double readF64(const uint8_t* p);

// Little-endian appends for builders.
void appendU8(std::vector<uint8_t>& out, uint8_t value);
void appendU16(std::vector<uint8_t>& out, uint16_t value);
void appendU32(std::vector<uint8_t>& out, uint32_t value);
void appendI32(std::vector<uint8_t>& out, int32_t value);
void appendU64(std::vector<uint8_t>& out, uint64_t value);
void appendF64(std::vector<uint8_t>& out, double value);

// The text of a pool's bytes, with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(const uint8_t* bytes, size_t length);

// The first three opening checks of every format, in order: at least 64 bytes (truncatedFile),
// the magic (invalidMagic), version 1 (unsupportedVersion).
void checkCommonHeader(std::span<const uint8_t> file, uint32_t expectedMagic);
// One section: its offset must be a multiple of 8 (unalignedSection), at least 64 and the section
// must end within the file (corruptedSectionBounds). Computed in 64-bit; byteLength is exact.
void checkSection(std::span<const uint8_t> file, const std::string& name, uint64_t offset, uint64_t byteLength);
// Where a header puts one section, and its byte length from the header's counts.
struct SectionBounds {
    std::string_view name;
    uint64_t offset = 0;
    uint64_t byteLength = 0;
};
// The sections of one header, in the order the format stores them: each passes checkSection, and
// each starts at or after the end of the one before (else corruptedSectionBounds naming it). The
// checksum leaves the header out, so this is what stops a header with swapped or overlapping
// offsets from sending look-ups into another section's bytes.
void checkSectionLayout(std::span<const uint8_t> file, std::span<const SectionBounds> sections);
// CRC-32 of bytes 64 to the end against the stored value (checksumMismatch).
void checkChecksum(std::span<const uint8_t> file, uint32_t stored);

// Opens a file for a reader: mapped for system resources, copied for files in user-writable
// folders. A copy of more than `maxCopyBytes` throws fileTooLarge; other failures throw
// PlatformError (ENOENT also for anything but a regular file).
std::shared_ptr<const platform::MappedFile> openFile(const std::string& path, platform::MappedFile::Mode mode,
                                                     size_t maxCopyBytes = platform::kMaxUserFileBytes);

}  // namespace BinaryFormat

// A word of the word trie, stored as 8 bytes.
struct DATWordEntry {
    static constexpr uint8_t flagUserWord = 1;
    static constexpr int byteSize = 8;

    uint32_t utf8Offset = 0;  // inside the UTF-8 pool
    uint8_t utf8Length = 0;
    uint8_t freq = 0;  // quantized log-probability, 255 = most probable
    uint8_t charCount = 0;  // Unicode scalars, capped at 255
    uint8_t flags = 0;
    bool operator==(const DATWordEntry&) const = default;

    static DATWordEntry read(const uint8_t* p);
    void append(std::vector<uint8_t>& out) const;
};

// A character of the auxiliary-code index, stored as 8 bytes.
struct AuxCharEntry {
    static constexpr int byteSize = 8;

    uint32_t unicode = 0;
    uint8_t aux2 = 0;  // second auxiliary key 'a'...'z', 0 for none
    uint8_t unigramFreq = 0;
    uint16_t padding = 0;  // the component-set ID
    bool operator==(const AuxCharEntry&) const = default;

    uint16_t componentSetID() const { return padding; }
    // The one-character text of `unicode`; empty for a surrogate or a value above U+10FFFF.
    std::string characterString() const;

    static AuxCharEntry read(const uint8_t* p);
    void append(std::vector<uint8_t>& out) const;
};

}  // namespace pinloom
