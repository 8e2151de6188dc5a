// A calibrated per-key shift of where the user actually touches, in key units (fractions of the key's
// width and height). Maps from key byte to an offset feed the spatial corrector.
#pragma once

#include <cstdint>
#include <map>

namespace pinloom {

struct TouchKeyOffset {
    double dx = 0;
    double dy = 0;
    bool operator==(const TouchKeyOffset&) const = default;
};

using TouchKeyOffsets = std::map<uint8_t, TouchKeyOffset>;

}  // namespace pinloom
