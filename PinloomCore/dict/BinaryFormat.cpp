/*
 * Implements the byte-level rules that dictionary readers and builders share. Builders append
 * little-endian fields and padding, then checksum the body; readers check the header, the section
 * bounds and optionally the checksum before they trust any offset. Failed checks throw
 * BinaryFormatError, whose text is composed from the case it carries. The low-level reads do no
 * bounds checks and rely on those opening checks having passed.
 */
#include "PinloomCore/dict/BinaryFormat.h"

#include "platform/PlatformError.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace pinloom {

namespace {

std::string hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", value);
    return buffer;
}

// std::visit needs an overload for every alternative of Case, so a new error case does not compile
// until it is described here.
struct Describer {
    std::string operator()(const BinaryFormatError::invalidMagic& e) const {
        return "invalid magic: expected " + hex(e.expected) + ", found " + hex(e.actual);
    }
    std::string operator()(const BinaryFormatError::unsupportedVersion& e) const {
        return "unsupported version " + std::to_string(e.actual) + " (expected " + std::to_string(e.expected) + ")";
    }
    std::string operator()(const BinaryFormatError::truncatedFile& e) const {
        return "truncated file: " + std::to_string(e.actualBytes) + " bytes, at least " +
               std::to_string(e.expectedMinBytes) + " needed";
    }
    std::string operator()(const BinaryFormatError::corruptedSectionBounds& e) const {
        return "corrupted section bounds: " + e.section;
    }
    std::string operator()(const BinaryFormatError::unalignedSection& e) const {
        return "unaligned section " + e.section + " at offset " + std::to_string(e.offset);
    }
    std::string operator()(const BinaryFormatError::checksumMismatch& e) const {
        return "checksum mismatch: stored " + hex(e.expected) + ", computed " + hex(e.actual);
    }
    std::string operator()(const BinaryFormatError::invalidSyllableCount& e) const {
        return "invalid syllable count " + std::to_string(e.actual) + " (expected " + std::to_string(e.expected) + ")";
    }
    std::string operator()(const BinaryFormatError::invalidInput& e) const { return "invalid input: " + e.message; }
    std::string operator()(const BinaryFormatError::fileTooLarge& e) const {
        return "file larger than " + std::to_string(e.maxBytes) + " bytes";
    }
};

}  // namespace

// The base class is initialized before case_, so the text is built before errorCase is moved from.
BinaryFormatError::BinaryFormatError(Case errorCase)
    : std::runtime_error(describe(errorCase)), case_(std::move(errorCase)) {}

std::string BinaryFormatError::describe(const Case& errorCase) { return std::visit(Describer{}, errorCase); }

namespace BinaryFormat {

uint32_t crc32(std::span<const uint8_t> bytes) {
    // zlib takes 32-bit lengths; feed larger buffers in pieces.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // Pieces of at most 1 GiB fit zlib's length type; a 3 GiB buffer takes three rounds, each
        // continuing from the previous crc.
        uInt chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
        crc = ::crc32(crc, p, chunk);
        p += chunk;
        left -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

uint32_t crc32(std::span<const uint8_t> bytes, int64_t start) {
    if (start < 0) start = 0;
    // Must come before subspan, whose behavior is undefined for an offset beyond the end.
    if (static_cast<uint64_t>(start) >= bytes.size()) return 0;
    return crc32(bytes.subspan(static_cast<size_t>(start)));
}

uint8_t quantize(double logProb, double floor) {
    // The negated test also catches a NaN floor, and a zero floor never reaches the division
    // below.
    if (!(floor < 0)) return 0;
    double clamped = floor <= logProb ? logProb : floor;  // NaN counts as the floor
    // Values above zero count as 0.0 and so end at 255.
    double t = std::min(clamped, 0.0);
    // With a floor of -12, a logProb of -3 gives 9 / 12 x 255 = 191.25, stored as 191.
    double v = (t - floor) / floor * (-255.0);
    v = std::round(v);  // halves away from zero
    if (!(v > 0)) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(v);
}

// Inverse of quantize up to rounding: with a floor of -12, 191 comes back as about -3.012. The
// error for values inside the range is at most half a step, here about 0.024.
double dequantize(uint8_t quantized, double floor) { return floor * (double(quantized) / (-255.0) + 1.0); }

// 13 bytes grow to 16 for an alignment of 8, while 16 bytes stay as they are.
void appendPadding(std::vector<uint8_t>& data, int64_t alignment) {
    size_t target = static_cast<size_t>(alignUp(static_cast<int64_t>(data.size()), alignment));
    data.resize(target, 0);
}

double readF64(const uint8_t* p) {
    uint64_t bits = readU64(p);
    double value;
    // Copying the bits avoids an aliasing violation and leaves every value, NaN included, to be
    // rebuilt from its stored pattern.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void appendU8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }
void appendU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}
void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    // Shifting instead of copying memory keeps the file layout the same on any host byte order.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
// The unsigned conversion keeps the two's complement bits, so -12000 is stored as 20 D1 FF FF and
// readI32 restores it.
void appendI32(std::vector<uint8_t>& out, int32_t value) { appendU32(out, static_cast<uint32_t>(value)); }
void appendU64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
void appendF64(std::vector<uint8_t>& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    appendU64(out, bits);
}

// Well-formed text is copied directly; anything else is decoded to scalars and encoded again. The
// result can be longer than the input, as U+FFFD takes three bytes.
std::string decodeUTF8Lossy(const uint8_t* bytes, size_t length) {
    std::string_view text(reinterpret_cast<const char*>(bytes), length);
    if (unicode::isWellFormedUTF8(text)) return std::string(text);
    return unicode::fromScalars(unicode::scalars(text));
}

void checkCommonHeader(std::span<const uint8_t> file, uint32_t expectedMagic) {
    // The size comes first because the magic and version are read from bytes 0 to 5.
    if (file.size() < size_t(headerSize))
        throw BinaryFormatError(BinaryFormatError::truncatedFile{headerSize, static_cast<int64_t>(file.size())});
    uint32_t magic = readU32(file.data());
    if (magic != expectedMagic) throw BinaryFormatError(BinaryFormatError::invalidMagic{expectedMagic, magic});
    uint16_t version = readU16(file.data() + 4);
    if (version != formatVersion)
        throw BinaryFormatError(BinaryFormatError::unsupportedVersion{formatVersion, version});
}

void checkSection(std::span<const uint8_t> file, const std::string& name, uint64_t offset, uint64_t byteLength) {
    if (offset % sectionAlignment != 0)
        throw BinaryFormatError(BinaryFormatError::unalignedSection{name, static_cast<int64_t>(offset)});
    uint64_t size = file.size();
    // The subtraction runs only once byteLength is known to fit, so neither side can wrap. In a
    // 96-byte file, a section at 88 may hold 8 bytes but not 9.
    if (offset < uint64_t(headerSize) || byteLength > size || offset > size - byteLength)
        throw BinaryFormatError(BinaryFormatError::corruptedSectionBounds{name});
}

void checkSectionLayout(std::span<const uint8_t> file, std::span<const SectionBounds> sections) {
    uint64_t previousEnd = uint64_t(headerSize);
    for (const SectionBounds& section : sections) {
        const std::string name(section.name);
        checkSection(file, name, section.offset, section.byteLength);
        // Gaps between sections are allowed; starting exactly at the previous end is too.
        if (section.offset < previousEnd) throw BinaryFormatError(BinaryFormatError::corruptedSectionBounds{name});
        previousEnd = section.offset + section.byteLength;  // within the file, so it cannot wrap
    }
}

// Expects checkCommonHeader to have passed: a file of 64 bytes or fewer has no body, and its
// computed value is 0.
void checkChecksum(std::span<const uint8_t> file, uint32_t stored) {
    uint32_t computed = crc32(file, headerSize);
    if (computed != stored) throw BinaryFormatError(BinaryFormatError::checksumMismatch{stored, computed});
}

std::shared_ptr<const platform::MappedFile> openFile(const std::string& path, platform::MappedFile::Mode mode,
                                                     size_t maxCopyBytes) {
    try {
        return platform::MappedFile::open(path, mode, maxCopyBytes);
    } catch (const platform::PlatformError& error) {
        // Only the size limit becomes a format error; a bare rethrow passes any other failure on
        // unchanged.
        if (error.errorNumber() == EFBIG)
            throw BinaryFormatError(BinaryFormatError::fileTooLarge{static_cast<int64_t>(maxCopyBytes)});
        throw;
    }
}

}  // namespace BinaryFormat

// Reads exactly 8 bytes, which the caller must have bounded. The initializers follow the member
// order, which is also the stored order.
DATWordEntry DATWordEntry::read(const uint8_t* p) {
    return DATWordEntry{BinaryFormat::readU32(p), p[4], p[5], p[6], p[7]};
}

// Must write the fields in the order read expects them, or existing files would be misread.
void DATWordEntry::append(std::vector<uint8_t>& out) const {
    BinaryFormat::appendU32(out, utf8Offset);
    out.push_back(utf8Length);
    out.push_back(freq);
    out.push_back(charCount);
    out.push_back(flags);
}

std::string AuxCharEntry::characterString() const {
    // Such values are not Unicode scalars and have no valid UTF-8 form, so they are stopped before
    // the encoder.
    if ((unicode >= 0xD800 && unicode <= 0xDFFF) || unicode > 0x10FFFF) return {};
    return unicode::fromScalar(static_cast<char32_t>(unicode));
}

AuxCharEntry AuxCharEntry::read(const uint8_t* p) {
    return AuxCharEntry{BinaryFormat::readU32(p), p[4], p[5], BinaryFormat::readU16(p + 6)};
}

void AuxCharEntry::append(std::vector<uint8_t>& out) const {
    BinaryFormat::appendU32(out, unicode);
    out.push_back(aux2);
    out.push_back(unigramFreq);
    // Despite its name this field carries the component-set ID, so it must be written as it stands
    // and not zeroed.
    BinaryFormat::appendU16(out, padding);
}

}  // namespace pinloom
