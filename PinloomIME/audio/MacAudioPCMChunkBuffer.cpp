/*
 * Cuts a growing byte queue into fixed-size pieces, each with a meter level. Appended bytes wait
 * behind readOffset until drainChunks takes the complete chunks; flush takes the remainder and
 * resets. No locking is done here, so the caller must serialize the calls.
 */
#include "PinloomIME/audio/MacAudioPCMChunkBuffer.h"

#include "PinloomVoice/state/VoiceSession.h"

#include <cmath>

namespace pinloom::audio {

float chunkLevel(const std::vector<uint8_t>& bytes) {
    float level = VoicePCMUtilities::normalizedLevel(bytes);
    if (std::isnan(level)) return 0;
    return std::fmin(1.0f, std::fmax(0.0f, level));
}

std::vector<PCMChunk> MacAudioPCMChunkBuffer::drainChunks() {
    std::vector<PCMChunk> chunks;
    for (;;) {
        size_t wanted = needsFirstChunk ? firstChunkSize : chunkSize;
        size_t available = pendingBytes.size() - readOffset;
        // With 4000 fresh bytes, 640 go out first, then 3200, and 160 wait for the next append. A
        // zero size has to stop here, or the loop would add empty chunks forever.
        if (wanted == 0 || available < wanted) break;
        needsFirstChunk = false;
        PCMChunk chunk;
        chunk.bytes.assign(pendingBytes.begin() + std::ptrdiff_t(readOffset),
                           pendingBytes.begin() + std::ptrdiff_t(readOffset + wanted));
        readOffset += wanted;
        chunk.level = chunkLevel(chunk.bytes);
        chunks.push_back(std::move(chunk));
    }
    if (readOffset == pendingBytes.size()) {
        pendingBytes.clear();
        readOffset = 0;
    } else if (readOffset >= 4 * chunkSize) {
        // At the default sizes the shift happens once 12800 bytes have been handed out, and moves
        // only the unread tail, which is shorter than a chunk.
        pendingBytes.erase(pendingBytes.begin(), pendingBytes.begin() + std::ptrdiff_t(readOffset));
        readOffset = 0;
    }
    return chunks;
}

std::optional<PCMChunk> MacAudioPCMChunkBuffer::flush() {
    std::optional<PCMChunk> last;
    if (readOffset < pendingBytes.size()) {
        PCMChunk chunk;
        chunk.bytes.assign(pendingBytes.begin() + std::ptrdiff_t(readOffset), pendingBytes.end());
        chunk.level = chunkLevel(chunk.bytes);
        last = std::move(chunk);
    }
    reset();
    return last;
}

void MacAudioPCMChunkBuffer::reset() {
    pendingBytes.clear();
    readOffset = 0;
    needsFirstChunk = true;
}

}  // namespace pinloom::audio
