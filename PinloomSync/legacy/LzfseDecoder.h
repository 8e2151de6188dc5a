// The decompressor of the legacy dictionary copy's payloads: an LZFSE stream of blocks (raw, LZVN,
// the two FSE-coded kinds, and the end block) decoded into at most a given number of bytes. The
// stream comes from outside, so every read is bounds-checked and any damage is an error.
// A pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace pinloom::legacy {

struct LzfseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The bytes the stream holds. Throws LzfseError for an unknown block kind, a truncated or damaged
// block, a missing end block, or more than `capacity` bytes of output.
std::vector<uint8_t> lzfseDecode(std::span<const uint8_t> stream, size_t capacity);

}  // namespace pinloom::legacy
