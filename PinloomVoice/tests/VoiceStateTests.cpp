/*
 * Covers the value types and helpers of a voice session: conversion and level measurement of
 * 16-bit little-endian audio, session states and the microphone cue derived from them, error
 * texts, and transcription modes. Two local helpers turn bytes into sample values and back, so the
 * audio tables can be written as plain numbers. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PinloomVoice/state/VoiceMicrophoneCue.h"
#include "PinloomVoice/state/VoiceSession.h"
#include "PinloomVoice/state/VoiceTranscriptionMode.h"

using namespace pinloom;

namespace {
// Joins each pair of bytes low byte first; the cast to int16_t restores the sign, so 0x01 0x80
// becomes 0x8001, or -32767. Testing i + 1 < size drops an odd last byte and also avoids
// subtracting from an empty size.
std::vector<int> samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<int> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    return out;
}
// Inverse of samples. Going through uint16_t splits the bit pattern rather than the signed value:
// -64 is 0xFFC0 and gives C0, then FF.
std::vector<std::uint8_t> pcm(const std::vector<std::int16_t>& values) {
    std::vector<std::uint8_t> out;
    for (auto v : values) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    return out;
}
}  // namespace

TEST(VoicePCM, floatConversionClampsAndRoundsHalvesAway) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The scale is 32767 on both sides, so -1 gives -32767 and not -32768. A half sample is
    // 16383.5 and rounds to 16384; NaN ends at the positive limit.
    EXPECT_EQ(samples(VoicePCMUtilities::float32ToInt16LE({1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f, nan})),
              (std::vector<int>{32767, -32767, 16384, -16384, 32767, -32767, 32767}));
    EXPECT_TRUE(VoicePCMUtilities::float32ToInt16LE({}).empty());
}

TEST(VoicePCM, levelsAndSilence) {
    EXPECT_EQ(VoicePCMUtilities::normalizedLevel({}), 0.0f);
    // A single byte holds no complete sample and counts as empty input.
    EXPECT_EQ(VoicePCMUtilities::normalizedLevel({0x7f}), 0.0f);
    EXPECT_EQ(VoicePCMUtilities::normalizedLevel(pcm({0, 0, 0})), 0.0f);
    EXPECT_EQ(VoicePCMUtilities::normalizedLevel(pcm({32767, 32767})), 1.0f);
    // Three bytes read one sample: -20 dBFS sits at 30/42 of the scale.
    auto threeBytes = pcm({3277});
    threeBytes.push_back(0x55);
    // 3277 / 32768 is about 0.1, or -20 dB, and (-20 + 50) / 42 gives the expected value. The
    // stray fourth-place byte must not alter it.
    EXPECT_NEAR(VoicePCMUtilities::normalizedLevel(threeBytes), 30.0 / 42.0, 1e-3);

    EXPECT_TRUE(VoicePCMUtilities::isNearSilent({}));
    // The limit lies between 63 and 64 in magnitude, the same for both signs.
    EXPECT_TRUE(VoicePCMUtilities::isNearSilent(pcm({63, -63})));
    EXPECT_FALSE(VoicePCMUtilities::isNearSilent(pcm({64})));
    EXPECT_FALSE(VoicePCMUtilities::isNearSilent(pcm({-64})));
    // An odd byte count is not reported as silent even when all bytes are zero, although
    // normalizedLevel tolerates such a buffer.
    EXPECT_FALSE(VoicePCMUtilities::isNearSilent({0, 0, 0}));
}

TEST(VoiceSessionStates, equalityActivityAndCues) {
    using S = VoiceSessionState;
    EXPECT_EQ(S(S::listening{0.5f}), S(S::listening{0.5f}));
    EXPECT_NE(S(S::listening{0.5f}), S(S::listening{0.6f}));
    EXPECT_NE(S(S::listening{0.5f}), S(S::buffering{}));
    // The level is compared as a float, so a state holding NaN differs even from an identical one.
    EXPECT_NE(S(S::listening{NAN}), S(S::listening{NAN}));
    EXPECT_NE(S(S::error{"a"}), S(S::error{"b"}));
    EXPECT_FALSE(S(S::idle{}).isActive());
    EXPECT_FALSE(S(S::error{"x"}).isActive());
    EXPECT_TRUE(S(S::resuming{}).isActive());
    EXPECT_TRUE(S(S::finalizing{}).isActive());

    // Level 0 still means ready: the cue follows the kind of state, not the loudness.
    EXPECT_EQ(VoiceMicrophoneCue::from(S::listening{0}), VoiceMicrophoneCue{VoiceMicrophoneCue::ready});
    for (S waiting : {S(S::connecting{}), S(S::resuming{}), S(S::buffering{})})
        EXPECT_EQ(VoiceMicrophoneCue::from(waiting), VoiceMicrophoneCue{VoiceMicrophoneCue::waiting});
    // Finalizing counts as active above yet has no cue, so isActive cannot stand in for this
    // check.
    for (S none : {S(S::idle{}), S(S::finalizing{}), S(S::error{"x"})}) EXPECT_FALSE(VoiceMicrophoneCue::from(none));
    EXPECT_EQ(VoiceMicrophoneCue{VoiceMicrophoneCue::waiting}.symbol(), "mic.slash.fill");
    EXPECT_EQ(VoiceMicrophoneCue{VoiceMicrophoneCue::ready}.announcement(), "可以说话了");
}

TEST(VoiceSessionErrors, descriptionsAndEquality) {
    EXPECT_EQ(VoiceSessionError::connectionFailed("timed out").errorDescription(), "连接 Gemini Live 失败：timed out");
    // The detail is appended even when empty, which leaves the text ending in the colon.
    EXPECT_EQ(VoiceSessionError::connectionFailed("").errorDescription(), "连接 Gemini Live 失败：");
    EXPECT_EQ(VoiceSessionError::of(VoiceSessionError::Case::sessionTimeout).errorDescription(),
              "语音识别超时，请重试");
    // Equality needs both kind and message: "a" differs from "b", and the same "a" differs under
    // another kind.
    EXPECT_NE(VoiceSessionError::serverError("a"), VoiceSessionError::serverError("b"));
    EXPECT_NE(VoiceSessionError::serverError("a"), VoiceSessionError::connectionFailed("a"));
    EXPECT_EQ(VoiceSessionError::of(VoiceSessionError::Case::cancelled),
              VoiceSessionError::of(VoiceSessionError::Case::cancelled));
}

TEST(VoiceTranscriptionModes, rawValuesAndBadges) {
    EXPECT_EQ(voiceTranscriptionMode("SMART"), VoiceTranscriptionMode::smart);
    EXPECT_EQ(voiceTranscriptionMode("VERBATIM"), VoiceTranscriptionMode::verbatim);
    EXPECT_FALSE(voiceTranscriptionMode("smart"));
    EXPECT_EQ(shortBadge(VoiceTranscriptionMode::verbatim), "逐字");
}

TEST(VoicePCM, floatConversionTable) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float sample;
        int expected;
    };
    // Worked values: 0.25 * 32767 = 8191.75 rounds to 8192, and -1e-5 * 32767 = -0.33 rounds to 0.
    // A NaN with its sign bit set gives the same result as a positive one.
    const Case cases[] = {
        {inf, 32767},  {-inf, -32767},    {-std::numeric_limits<float>::quiet_NaN(), 32767},
        {0.25f, 8192}, {-0.25f, -8192},   {0.99999994f, 32767},
        {-1e-5f, 0},   {1.0f / 32767, 1}, {-3.0f / 32767, -3},
        {0.0f, 0},     {-0.0f, 0},        {std::numeric_limits<float>::denorm_min(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(samples(VoicePCMUtilities::float32ToInt16LE({c.sample})), std::vector<int>{c.expected}) << c.sample;
}

TEST(VoicePCM, levelIsLinearInDecibels) {
    struct Case {
        std::int16_t amplitude;  // a constant signal of this sample value
        double expected;
    };
    // The scale runs from -50 dBFS at 0 to -8 dBFS at 1 and is clamped beyond. 1036 is about -30
    // dBFS, so it lands near 20 / 42 = 0.476.
    const Case cases[] = {
        {104, 0.0},  // about -50 dBFS
        {1036, (20 * std::log10(1036 / 32768.0) + 50) / 42},
        {13045, 1.0},  // about -8 dBFS
        {-32768, 1.0},
    };
    // In a constant signal the RMS and the peak are equal, so the amplitude alone fixes the
    // expected level.
    for (const auto& c : cases)
        EXPECT_NEAR(VoicePCMUtilities::normalizedLevel(pcm(std::vector<std::int16_t>(160, c.amplitude))), c.expected,
                    2e-3)
            << c.amplitude;
}
