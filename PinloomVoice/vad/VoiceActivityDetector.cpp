/*
 * Collects PCM samples into frames, scores each with the network and sets a latch once the scores
 * point to speech or something cannot be judged. After that no more audio is examined. The final
 * question scores what is left in the buffer, then falls back on the last score and the length of
 * the audio.
 */
#include "PinloomVoice/vad/VoiceActivityDetector.h"

#include "PinloomVoice/state/VoiceSession.h"

#include <cmath>

namespace pinloom {

namespace {
constexpr std::size_t kFrame = 512;
constexpr float kVoiced = 0.55f;
constexpr float kSoft = 0.15f;
constexpr float kCertain = 0.96f;
constexpr int kVoicedRun = 4;
constexpr int kSoftRun = 6;
constexpr std::int64_t kShortestJudged = 2560;  // 160 ms
}  // namespace

void VoiceActivityDetector::observe(const std::vector<std::uint8_t>& pcm) {
    if (needsRecognition) return;
    if (pcm.size() % 2 != 0) {
        needsRecognition = true;
        return;
    }
    if (!hasSignal && !VoicePCMUtilities::isNearSilent(pcm)) hasSignal = true;
    sampleCount += static_cast<std::int64_t>(pcm.size() / 2);
    samples.reserve(kFrame);
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const auto value =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[i]) | static_cast<std::uint16_t>(pcm[i + 1]) << 8);
        samples.push_back(static_cast<float>(value) / 32768.0f);
        if (samples.size() == kFrame) {
            evaluate();
            if (needsRecognition) return;
        }
    }
}

void VoiceActivityDetector::evaluate() {
    const auto p = model.probability(samples);
    if (!p || !std::isfinite(*p)) {
        needsRecognition = true;
    } else {
        voicedFrames = *p >= kVoiced ? voicedFrames + 1 : 0;
        softFrames = *p >= kSoft ? softFrames + 1 : 0;
        // One very high score, 4 voiced frames in a row (128 ms) or 6 soft ones (192 ms) settle
        // it; a voiced frame also extends the soft run.
        needsRecognition = *p >= kCertain || voicedFrames >= kVoicedRun || softFrames >= kSoftRun;
        lastScore = *p;
    }
    samples.clear();
}

bool VoiceActivityDetector::needsFinalTranscript() {
    if (needsRecognition) return true;
    if (!samples.empty() && samples.size() < kFrame) {
        samples.resize(kFrame, 0.0f);
        evaluate();
        if (needsRecognition) return true;
    }
    // A voiced last frame counts even when the end of the audio cut its run short.
    return lastScore >= kVoiced || (hasSignal && sampleCount < kShortestJudged);
}

}  // namespace pinloom
