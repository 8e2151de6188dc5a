// Converted dictation audio cut into the chunks the live service receives: a short first chunk of
// 20 ms after every start, then chunks of 100 ms. Handed-out bytes stay at the front until a few
// chunks' worth has piled up, so the buffer is not shifted after every chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace pinloom::audio {

struct PCMChunk {
    std::vector<uint8_t> bytes;
    float level = 0;
    bool operator==(const PCMChunk&) const = default;
};

struct MacAudioPCMChunkBuffer {
    std::vector<uint8_t> pendingBytes;
    size_t readOffset = 0;
    size_t chunkSize = 3200;
    size_t firstChunkSize = 640;
    bool needsFirstChunk = true;

    void append(const uint8_t* bytes, size_t count) { pendingBytes.insert(pendingBytes.end(), bytes, bytes + count); }
    // Every complete chunk now held, in order, each with its level.
    std::vector<PCMChunk> drainChunks();
    // What is left as one last shorter chunk (none when nothing is left); ready for the next capture.
    std::optional<PCMChunk> flush();
    // Empty, first chunk pending, storage kept.
    void reset();
};

// The chunk's meter level, limited to [0, 1] with NaN as 0.
float chunkLevel(const std::vector<uint8_t>& bytes);

}  // namespace pinloom::audio
