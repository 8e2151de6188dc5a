/*
 * Pins the helpers that the binary dictionary files share: magics, CRC, score quantization,
 * alignment, header and section checks, and the 8-byte records. Small files are built in memory by
 * header(), and caught() turns a thrown BinaryFormatError into its case, so a test compares the
 * kind of error and its payload together. Exact bytes and numbers are spelled out because files
 * already written depend on them.
 */
#include "PinloomCore/dict/BinaryFormat.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace pinloom;
using E = BinaryFormatError;

namespace {

// A header-only file with the given magic letters and version.
std::vector<uint8_t> header(const char* magic, uint16_t version, size_t size = 64) {
    // Everything but the magic and version stays zero. The size must be at least 6, as the writes
    // below are not bounds-checked.
    std::vector<uint8_t> file(size, 0);
    std::memcpy(file.data(), magic, 4);
    // Low byte first, matching the little-endian reads.
    file[4] = uint8_t(version);
    file[5] = uint8_t(version >> 8);
    return file;
}

E::Case caught(const std::function<void()>& run) {
    try {
        run();
    } catch (const BinaryFormatError& error) {
        return error.errorCase();
    }
    // Records a failure without stopping the test; the placeholder returned next lets the caller's
    // comparison finish. Exceptions of other types are not handled here and pass through.
    ADD_FAILURE() << "no BinaryFormatError thrown";
    return E::invalidInput{"<none>"};
}

}  // namespace

TEST(BinaryFormat, magicsReadLittleEndian) {
    EXPECT_EQ(BinaryFormat::datMagic, 0x54414450u);  // 'P' in the low byte
    EXPECT_EQ(BinaryFormat::auxMagic, 0x58554150u);
    EXPECT_EQ(BinaryFormat::bigramMagic, 0x47494250u);
    auto file = header("PDAT", 1);
    EXPECT_EQ(BinaryFormat::readU32(file.data()), BinaryFormat::datMagic);
}

// 0xCBF43926 is the well-known CRC-32 check value for these nine digits. The second argument is a
// start offset; at or beyond the end it leaves an empty range, whose CRC is 0, rather than
// failing.
TEST(BinaryFormat, crc32OfKnownBuffersAndRanges) {
    const std::string check = "123456789";
    std::vector<uint8_t> bytes(check.begin(), check.end());
    EXPECT_EQ(BinaryFormat::crc32(bytes), 0xCBF43926u);
    EXPECT_EQ(BinaryFormat::crc32(std::span<const uint8_t>{}), 0u);
    EXPECT_EQ(BinaryFormat::crc32(bytes, 9), 0u);
    EXPECT_EQ(BinaryFormat::crc32(bytes, 100), 0u);
    EXPECT_EQ(BinaryFormat::crc32(bytes, 4), BinaryFormat::crc32(std::span(bytes).subspan(4)));
    EXPECT_NE(BinaryFormat::crc32(bytes, 4), BinaryFormat::crc32(bytes));
    // A file of just a header checksums to 0.
    EXPECT_EQ(BinaryFormat::crc32(header("PDAT", 1), 64), 0u);
}

// The scale is (1 - logProb / floor) x 255, rounded and held within 0 to 255: -6 with floor -12
// gives 127.5 and so 128, while -3 gives 191.25 and so 191. A NaN on either side, or a floor that
// is not negative, gives 0.
TEST(BinaryFormat, quantizeScale) {
    struct Row {
        double logProb, floor;
        int expected;
    };
    const double nan = std::nan("");
    for (const Row& row : std::vector<Row>{{-12, -12, 0},
                                           {0, -12, 255},
                                           {3.5, -12, 255},
                                           {-20, -12, 0},
                                           {-6, -12, 128},
                                           {nan, -12, 0},
                                           {-1, 0, 0},
                                           {-1, 2, 0},
                                           {-1, nan, 0},
                                           {-3, -12, 191}}) {
        EXPECT_EQ(BinaryFormat::quantize(row.logProb, row.floor), row.expected)
            << row.logProb << " floor " << row.floor;
    }
    EXPECT_EQ(BinaryFormat::dequantize(255, -12), 0.0);
    EXPECT_EQ(BinaryFormat::dequantize(0, -12), -12.0);
    EXPECT_DOUBLE_EQ(BinaryFormat::dequantize(128, -12), -12.0 * (1 - 128.0 / 255));
    // Each of the 256 stored values must survive a round trip, so reading a score and quantizing
    // it again does not drift.
    for (int q = 0; q < 256; ++q) EXPECT_EQ(BinaryFormat::quantize(BinaryFormat::dequantize(uint8_t(q), -12), -12), q);
}

// A value already on a multiple is left alone, 0 included, which is why an empty buffer gets no
// padding. From 13 bytes, three zeros are added and the existing bytes stay as they were.
TEST(BinaryFormat, alignmentAndPadding) {
    EXPECT_EQ(BinaryFormat::alignUp(0, 8), 0);
    EXPECT_EQ(BinaryFormat::alignUp(1, 8), 8);
    EXPECT_EQ(BinaryFormat::alignUp(64, 8), 64);
    EXPECT_EQ(BinaryFormat::alignUp(65, 8), 72);
    std::vector<uint8_t> buffer(13, 0xAA);
    BinaryFormat::appendPadding(buffer, 8);
    ASSERT_EQ(buffer.size(), 16u);
    EXPECT_EQ(buffer[12], 0xAA);
    EXPECT_EQ(buffer[13], 0);
    EXPECT_EQ(buffer[15], 0);
    std::vector<uint8_t> empty;
    BinaryFormat::appendPadding(empty, 8);
    EXPECT_TRUE(empty.empty());
}

// Size is checked before magic and magic before version, so a file with several faults reports the
// earliest. Payloads carry the expected value first and the found one second.
TEST(BinaryFormat, commonHeaderChecksInOrder) {
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        E::Case expected;
    };
    std::vector<Row> rows = {
        // Too short wins even when the magic is wrong too.
        {"63 bytes", header("XXXX", 9, 63), E::truncatedFile{64, 63}},
        {"empty", {}, E::truncatedFile{64, 0}},
        {"bad magic before version", header("PDAX", 9), E::invalidMagic{BinaryFormat::datMagic, 0x58414450u}},
        {"bad version", header("PDAT", 2), E::unsupportedVersion{1, 2}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(caught([&] { BinaryFormat::checkCommonHeader(row.file, BinaryFormat::datMagic); }), row.expected)
            << row.name;
    // Exactly 64 bytes is enough; no section has to follow the header.
    EXPECT_NO_THROW(BinaryFormat::checkCommonHeader(header("PDAT", 1, 64), BinaryFormat::datMagic));
}

TEST(BinaryFormat, sectionBoundsAndChecksum) {
    // 88 bytes in all. An empty section may start right at the end, but 25 bytes from 64 would end
    // at 89.
    auto file = header("PAUX", 1, 64 + 24);
    EXPECT_NO_THROW(BinaryFormat::checkSection(file, "entries", 64, 24));
    EXPECT_NO_THROW(BinaryFormat::checkSection(file, "empty", 88, 0));
    // Bytes 68 to 75 are inside the file, so alignment is the only reason to refuse. Offset 56
    // below is aligned but falls in the header.
    EXPECT_EQ(caught([&] { BinaryFormat::checkSection(file, "entries", 68, 8); }),
              E::Case(E::unalignedSection{"entries", 68}));
    EXPECT_EQ(caught([&] { BinaryFormat::checkSection(file, "entries", 56, 8); }),
              E::Case(E::corruptedSectionBounds{"entries"}));
    EXPECT_EQ(caught([&] { BinaryFormat::checkSection(file, "entries", 64, 25); }),
              E::Case(E::corruptedSectionBounds{"entries"}));
    // Sums that would wrap in 32 or 64 bits are still refused.
    EXPECT_EQ(caught([&] { BinaryFormat::checkSection(file, "pool", 0xFFFFFFF8ull, 16); }),
              E::Case(E::corruptedSectionBounds{"pool"}));
    // In 64 bits, 64 + (UINT64_MAX - 8) wraps to 55, which a plain comparison with the file size
    // would accept.
    EXPECT_EQ(caught([&] { BinaryFormat::checkSection(file, "pool", 64, UINT64_MAX - 8); }),
              E::Case(E::corruptedSectionBounds{"pool"}));

    file[70] = 0x5A;
    uint32_t computed = BinaryFormat::crc32(file, 64);
    EXPECT_NO_THROW(BinaryFormat::checkChecksum(file, computed));
    EXPECT_EQ(caught([&] { BinaryFormat::checkChecksum(file, 1234); }), E::Case(E::checksumMismatch{1234, computed}));
}

// Two cases holding the same numbers, such as invalidMagic{1, 2} and checksumMismatch{1, 2}, must
// still differ; the table tests above rely on this.
TEST(BinaryFormat, errorEqualityComparesCaseAndPayload) {
    EXPECT_EQ(E(E::invalidInput{"x"}), E(E::invalidInput{"x"}));
    EXPECT_FALSE(E(E::invalidInput{"x"}) == E(E::invalidInput{"y"}));
    EXPECT_FALSE(E(E::invalidMagic{1, 2}) == E(E::checksumMismatch{1, 2}));
    EXPECT_NE(std::string(E(E::checksumMismatch{1, 2}).what()).find("checksum"), std::string::npos);
}

// Fields are written in order, multi-byte ones low byte first, with no padding between them:
// 0x0102 at the end of the second record becomes 02 01.
TEST(BinaryFormat, fixedRecordsRoundTripAsEightBytes) {
    DATWordEntry word{0x01020304, 9, 200, 3, DATWordEntry::flagUserWord};
    std::vector<uint8_t> bytes;
    word.append(bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 9, 200, 3, 1}));
    EXPECT_EQ(DATWordEntry::read(bytes.data()), word);

    AuxCharEntry aux{0x4E2D, 'k', 77, 0x0102};
    // append adds to the end of the buffer, so the first record has to be removed before
    // comparing.
    bytes.clear();
    aux.append(bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x2D, 0x4E, 0, 0, 'k', 77, 0x02, 0x01}));
    EXPECT_EQ(AuxCharEntry::read(bytes.data()), aux);
    EXPECT_EQ(aux.componentSetID(), 0x0102);

    EXPECT_EQ(aux.characterString(), "中");
    // Surrogates and values above 0x10FFFF are not characters and give an empty string instead of
    // malformed UTF-8.
    EXPECT_EQ((AuxCharEntry{0xD800, 0, 0, 0}).characterString(), "");
    EXPECT_EQ((AuxCharEntry{0x110000, 0, 0, 0}).characterString(), "");
    EXPECT_EQ((AuxCharEntry{0x1F600, 0, 0, 0}).characterString(), "😀");
}
