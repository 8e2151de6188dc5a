// The 32 bytes that end every binary property list: the widths of its offsets and references, its
// object count, its root object and where its offset table starts. Both list readers take them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pinloom {

struct BinaryPlistTrailer {
    uint8_t offsetSize = 0;
    uint8_t refSize = 0;
    uint64_t objectCount = 0;
    uint64_t top = 0;
    uint64_t tableOffset = 0;
};

// The trailer of a list of `size` bytes, at least its 8-byte header and the trailer long. Nothing when a
// width is not 1, 2, 4 or 8 bytes, the root is not one of the objects, or the offset table does not fit
// between the header and the trailer.
inline std::optional<BinaryPlistTrailer> readBinaryPlistTrailer(const uint8_t* data, size_t size) {
    const uint8_t* trailer = data + size - 32;
    auto number = [trailer](size_t at) {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) v = v << 8 | trailer[at + i];
        return v;
    };
    const BinaryPlistTrailer t{trailer[6], trailer[7], number(8), number(16), number(24)};
    auto validWidth = [](uint8_t w) { return w == 1 || w == 2 || w == 4 || w == 8; };
    if (!validWidth(t.offsetSize) || !validWidth(t.refSize)) return std::nullopt;
    const uint64_t trailerStart = size - 32;
    if (t.objectCount == 0 || t.top >= t.objectCount || t.tableOffset < 8 || t.tableOffset > trailerStart ||
        t.objectCount > (trailerStart - t.tableOffset) / t.offsetSize)
        return std::nullopt;
    return t;
}

}  // namespace pinloom
