// Decides at the end of a dictation whether anyone spoke, so a dictation of silence can finish at
// once instead of waiting for the service's final transcript. The live transcriber owns one
// detector per dictation, feeds it every accepted audio chunk and asks it once when finishing.
// Whatever cannot be judged counts as speech. A plain value: the owner serialises its use.
#pragma once

#include "PinloomVoice/vad/SileroVAD.h"

#include <cstdint>
#include <vector>

namespace pinloom {

struct VoiceActivityDetector {
    SileroVAD model;
    std::vector<float> samples;  // the current, not yet scored frame (0 to 512 values)
    std::int64_t sampleCount = 0;
    bool hasSignal = false;
    float lastScore = 0;
    int voicedFrames = 0;
    int softFrames = 0;
    bool needsRecognition = false;  // the latch: speech, or something that could not be judged

    VoiceActivityDetector() = default;
    explicit VoiceActivityDetector(SileroVAD model) : model(std::move(model)) {}

    // Takes one chunk of 16 kHz mono signed 16-bit little-endian PCM; nothing once the latch is set.
    void observe(const std::vector<std::uint8_t>& pcm);
    // Whether the service's final transcript is worth waiting for; scores a partial last frame.
    bool needsFinalTranscript();
    // Scores the full frame in `samples` and empties it.
    void evaluate();
};

}  // namespace pinloom
