/*
 * Tests a speech detector built on a small recurrent neural network. Audio arrives as 16-bit
 * little-endian samples in chunks of varying size; the detector gathers them into frames of 512
 * samples, has each scored, and latches needsRecognition once a run of scores is high enough.
 * needsFinalTranscript ends the audio: it scores the padded rest and also lets short audio with a
 * signal through. Some tests use the real weights and are skipped without them; the others use a
 * hand-made network whose scores a test can choose, or none at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "PinloomVoice/vad/SileroVAD.h"
#include "PinloomVoice/vad/VoiceActivityDetector.h"
#include "platform/tests/TestSupport.h"

using namespace pinloom;

namespace {

// Low byte first. The cast to unsigned comes before the shift so that a negative sample keeps its
// bits: -2 is 0xfffe and gives fe, ff.
std::vector<std::uint8_t> pcm(const std::vector<std::int16_t>& values) {
    std::vector<std::uint8_t> out;
    for (auto v : values) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    return out;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds `audio` in the capture's 100 ms chunks.
void feed(VoiceActivityDetector& detector, const std::vector<std::uint8_t>& audio) {
    // 3200 bytes are 1600 samples, or three frames and 64 samples over, so frames straddle the
    // chunks and the detector has to carry a rest from one to the next.
    for (std::size_t at = 0; at < audio.size(); at += 3200) {
        const std::size_t end = std::min(audio.size(), at + 3200);
        detector.observe(std::vector<std::uint8_t>(audio.begin() + at, audio.begin() + end));
    }
}

const std::string kWeights = std::string(PINLOOM_VOICE_RESOURCE_DIR) + "/SileroVAD.bin";

std::shared_ptr<const SileroVAD::Parameters> realNetwork() {
    // Loaded once for the whole run and shared as const. A failed load stays null, which the macro
    // below turns into a skip.
    static auto network = [] {
        auto loaded = SileroVAD::Parameters::load(kWeights);
        return loaded ? std::make_shared<const SileroVAD::Parameters>(std::move(*loaded)) : nullptr;
    }();
    return network;
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body. The
// static_assert takes the semicolon written after the macro.
#define REQUIRE_REAL_NETWORK()                                                      \
    if (!realNetwork()) {                                                           \
        GTEST_SKIP() << "no voice-activity weights at " << kWeights                 \
                     << " (run scripts/setup, then build pinloom-voice-resources)"; \
    }                                                                               \
    static_assert(true)

// A network whose score of a frame of constant samples v is sigmoid(20 tanh(tanh |v|) - 5): the
// Fourier basis passes one sample per window to channel 0, each convolution passes channel 0 on, the
// LSTM keeps no memory and the decoder scales the result. Lets a test choose each frame's score.
std::shared_ptr<const SileroVAD::Parameters> scriptedNetwork() {
    // The floats are one flat run of layers. The first convolution starts at 66048 = 258 * 256,
    // after the Fourier rows, and has 128 rows of 3 steps by 129 channels plus 128 biases: 66048 +
    // 49536 + 128 = 115712, the start of the second. Adding one channel count to a start, as in
    // 66048 + 129, selects the middle step. Entries not set below stay zero and contribute
    // nothing.
    std::vector<float> v(SileroVAD::Parameters::kFloatCount, 0.0f);
    v[0 * 256 + 64] = 1;  // Fourier row 0 picks the first new sample of each window
    v[66048 + 129] = 1;  // convolution 1, row 0, current step, channel 0
    v[115712 + 128] = 1;  // convolution 2
    v[140352 + 64] = 1;  // convolution 3
    v[152704 + 64] = 1;  // convolution 4
    // The LSTM has 512 rows of 256 columns, so its biases start at 177408 + 131072 = 308480. Rows
    // and biases come in groups of 128: input gate, forget gate, candidate, output gate. That puts
    // the candidate at row 256 and the output gate's biases at 384. A bias of 30 makes a sigmoid
    // practically 1, and -30 practically 0.
    const std::size_t lstmW = 177408, lstmB = 308480;
    v[lstmB + 0] = 30;  // input gate open
    v[lstmB + 128] = -30;  // forget gate shut
    v[lstmW + 256 * 256 + 0] = 1;  // candidate of unit 0 = tanh(channel 0)
    v[lstmB + 384] = 30;  // output gate open
    v[308992] = 20;  // decoder weight of unit 0
    v[309120] = -5;  // decoder bias
    return std::make_shared<const SileroVAD::Parameters>(*SileroVAD::Parameters::fromFloats(v));
}

// One 512-sample frame that the scripted network scores at about `p`.
std::vector<std::uint8_t> frameScoring(float p) {
    // Solves the network's formula backwards: the log-odds undo the sigmoid, then each atanh
    // undoes one tanh. For p = 0.6 the log-odds are 0.405, h is 0.270 and the sample is about
    // 9,300. p must lie between roughly 0.007 and 0.9996, or the sample leaves the range that the
    // formula and 16 bits allow.
    const double h = (std::log(p / (1 - p)) + 5) / 20;
    const auto sample = static_cast<std::int16_t>(std::lround(std::atanh(std::atanh(h)) * 32768));
    return pcm(std::vector<std::int16_t>(512, sample));
}

}  // namespace

TEST(VoiceActivity, speechLatchesTheDetector) {
    REQUIRE_REAL_NETWORK();
    for (const char* voice : {"en", "cmn"}) {
        const auto speech = readFile(std::string(PINLOOM_VOICE_TEST_AUDIO) + "/speech-" + voice + ".raw");
        ASSERT_GT(speech.size(), 32000u) << voice << ": no spoken test sentence";
        // Braces are needed: with parentheses this line would declare a function.
        VoiceActivityDetector detector{SileroVAD(realNetwork())};
        feed(detector, speech);
        EXPECT_TRUE(detector.needsRecognition) << voice;
        EXPECT_TRUE(detector.needsFinalTranscript()) << voice;
        // The latch stops the counting part way through.
        EXPECT_LT(detector.sampleCount, static_cast<std::int64_t>(speech.size() / 2)) << voice;

        // A detector as the transcriber makes it finds the module's own weights.
        VoiceActivityDetector fresh;
        feed(fresh, speech);
        EXPECT_TRUE(fresh.needsRecognition) << voice;
    }
}

TEST(VoiceActivity, networkAgreesWithAPlainReference) {
    REQUIRE_REAL_NETWORK();
    const std::string audio = std::string(PINLOOM_VOICE_TEST_AUDIO) + "/speech-cmn.raw";
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 for the reference";
    pinloom::testing::Child reference(
        {"/usr/bin/python3", std::string(PINLOOM_SOURCE_DIR) + "/PinloomVoice/tests/vad-reference.py", kWeights, audio},
        true);
    ASSERT_TRUE(reference.started());
    const auto speech = readFile(audio);
    // One model takes the frames in order, since each score depends on the state left by the
    // frames before it.
    SileroVAD model(realNetwork());
    std::size_t frames = 0;
    while (auto line = reference.readLine(pinloom::testing::kPatience)) {
        ASSERT_LT((frames + 1) * 1024, speech.size() + 1);
        std::vector<float> samples(512);
        for (std::size_t i = 0; i < 512; ++i) {
            const std::size_t at = (frames * 512 + i) * 2;
            // Puts the sample together low byte first; the cast to 16 bits restores the sign
            // before the division scales it to -1 up to, but not including, 1.
            samples[i] = static_cast<float>(static_cast<std::int16_t>(speech[at] | speech[at + 1] << 8)) / 32768.0f;
        }
        ASSERT_NEAR(*model.probability(samples), std::stod(*line), 2e-4) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(reference.wait(pinloom::testing::kPatience), 0) << "the reference needs python3-numpy";
    // Catches a reference that stopped early; a last partial frame is not compared.
    EXPECT_EQ(frames, speech.size() / 1024);
}

TEST(VoiceActivity, silenceAndLowNoiseDoNotLatch) {
    REQUIRE_REAL_NETWORK();
    VoiceActivityDetector zeros{SileroVAD(realNetwork())};
    feed(zeros, std::vector<std::uint8_t>(64000, 0));  // 2 s
    EXPECT_FALSE(zeros.needsRecognition);
    EXPECT_FALSE(zeros.hasSignal);
    EXPECT_EQ(zeros.sampleCount, 32000);
    EXPECT_LT(zeros.lastScore, 0.15f);
    EXPECT_FALSE(zeros.needsFinalTranscript());

    std::mt19937 random(7);
    // A deviation of one hundredth of full scale, about 328 units: enough to count as signal, but
    // not as speech.
    std::normal_distribution<double> noise(0, 0.01 * 32768);
    std::vector<std::int16_t> values(32000);
    for (auto& value : values)
        value = static_cast<std::int16_t>(std::clamp(std::lround(noise(random)), -32768L, 32767L));
    VoiceActivityDetector hiss{SileroVAD(realNetwork())};
    feed(hiss, pcm(values));
    EXPECT_TRUE(hiss.hasSignal);
    EXPECT_FALSE(hiss.needsRecognition);
    EXPECT_FALSE(hiss.needsFinalTranscript());
}

TEST(VoiceActivity, weightsFileMustBeTheBuiltOne) {
    pinloom::testing::TempDir dir;
    auto write = [&](const std::string& name, std::size_t size) {
        std::ofstream(dir.at(name), std::ios::binary) << std::string(size, '\0');
        return dir.at(name);
    };
    const std::size_t size = SileroVAD::Parameters::kFileBytes;
    // Right size, but not the network.
    EXPECT_FALSE(SileroVAD::Parameters::load(write("zeros.bin", size)));
    EXPECT_FALSE(SileroVAD::Parameters::load(write("short.bin", size - 1)));
    EXPECT_FALSE(SileroVAD::Parameters::load(write("long.bin", size + 1)));
    EXPECT_FALSE(SileroVAD::Parameters::load(dir.at("missing.bin")));
    std::filesystem::create_directory(dir.at("folder.bin"));
    EXPECT_FALSE(SileroVAD::Parameters::load(dir.at("folder.bin")));

    if (realNetwork()) {
        EXPECT_EQ(SileroVAD::Parameters::load(kWeights)->decoder.bias.size(), 1u);
    }
}

TEST(VoiceActivity, theWeightsBelongToTheProgramsOwnBundle) {
    // A program inside a bundle uses that bundle's Resources. Elsewhere the bundle is looked for
    // next to the program's directory, so /build/bin/pinloom-sim leads to /build/PinloomIME.app. A
    // relative or empty path gives an empty result.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/x/PinloomIME.app/Contents/MacOS/PinloomIME", "/opt/x/PinloomIME.app/Contents/Resources/SileroVAD.bin"},
        {"/build/bin/pinloom-sim", "/build/PinloomIME.app/Contents/Resources/SileroVAD.bin"},
        {"/build/PinloomVoice/PinloomVoiceTests", "/build/PinloomIME.app/Contents/Resources/SileroVAD.bin"},
        {"/x/MacOS/PinloomIME", "/x/PinloomIME.app/Contents/Resources/SileroVAD.bin"},  // no Contents: no bundle
        {"PinloomIME.app/Contents/MacOS/PinloomIME", ""},
        {"", ""},
    };
    for (const auto& [program, weights] : cases)
        EXPECT_EQ(SileroVAD::Parameters::resourcePathFor(program), weights) << program;
}

TEST(VoiceActivity, withoutNetworkEveryFrameCountsAsSpeech) {
    VoiceActivityDetector detector{SileroVAD(nullptr)};
    detector.observe(std::vector<std::uint8_t>(1022, 0));  // 511 samples: nothing scored yet
    EXPECT_FALSE(detector.needsRecognition);
    // The 512th sample completes the frame. Without a network it cannot be scored, so it latches
    // at once and lastScore stays 0.
    detector.observe(std::vector<std::uint8_t>(2, 0));
    EXPECT_TRUE(detector.needsRecognition);
    EXPECT_EQ(detector.lastScore, 0.0f);

    VoiceActivityDetector silent{SileroVAD(nullptr)};
    EXPECT_FALSE(silent.needsFinalTranscript());  // nothing observed at all
    silent.observe(std::vector<std::uint8_t>(20, 0));
    EXPECT_TRUE(silent.needsFinalTranscript());  // the padded last frame cannot be judged
}

TEST(VoiceActivity, probabilityNeedsExactlyOneFrame) {
    SileroVAD model(scriptedNetwork());
    const SileroVAD fresh = model;
    EXPECT_FALSE(model.probability(std::vector<float>(511, 0.5f)));
    EXPECT_FALSE(model.probability(std::vector<float>(513, 0.5f)));
    EXPECT_EQ(model, fresh);
    std::vector<float> frame(512, 0.25f);
    frame[511] = 0.75f;
    auto p = model.probability(frame);
    ASSERT_TRUE(p);
    EXPECT_GT(*p, 0.0f);
    EXPECT_LT(*p, 1.0f);
    EXPECT_EQ(model.context[63], 0.75f);  // the last 64 samples become the context
    EXPECT_EQ(model.context[0], 0.25f);
    EXPECT_NE(model.hidden, fresh.hidden);
}

TEST(VoiceActivity, latchRulesFollowTheRunsOfScores) {
    struct Case {
        const char* name;
        std::vector<float> scores;
        int latchesAt;  // 1-based frame that sets the latch; 0 for none
    };
    // A score of 0.6 counts for the voiced and the soft run, while 0.5 and 0.3 count only for the
    // soft one. The second case stops after five frames because a sixth soft frame would latch.
    // Each latching case ends at its latching frame, since a latched detector scores no more and
    // lastScore would stop following.
    const Case cases[] = {
        {"four voiced frames", {0.6f, 0.6f, 0.6f, 0.6f}, 4},
        {"a weaker frame restarts the voiced run", {0.6f, 0.6f, 0.6f, 0.5f, 0.6f}, 0},
        {"six soft frames", {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f}, 6},
        {"a quiet frame restarts the soft run", {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.1f, 0.3f}, 0},
        {"one certain frame", {0.97f}, 1},
        {"quiet frames", {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 0},
    };
    for (const auto& c : cases) {
        VoiceActivityDetector detector{SileroVAD(scriptedNetwork())};
        int latchedAt = 0;
        for (std::size_t i = 0; i < c.scores.size(); ++i) {
            detector.observe(frameScoring(c.scores[i]));
            EXPECT_NEAR(detector.lastScore, c.scores[i], 0.01) << c.name << " frame " << i + 1;
            if (detector.needsRecognition && !latchedAt) latchedAt = static_cast<int>(i) + 1;
        }
        EXPECT_EQ(latchedAt, c.latchesAt) << c.name;
    }

    VoiceActivityDetector restarted{SileroVAD(scriptedNetwork())};
    for (float p : {0.6f, 0.6f, 0.6f, 0.5f}) restarted.observe(frameScoring(p));
    EXPECT_EQ(restarted.voicedFrames, 0);
    EXPECT_EQ(restarted.softFrames, 4);
}

TEST(VoiceActivity, latchFreezesTheDetector) {
    VoiceActivityDetector detector{SileroVAD(scriptedNetwork())};
    auto chunk = frameScoring(0.97f);
    chunk.insert(chunk.end(), 1000, 0);  // 500 more samples after the certain frame
    detector.observe(chunk);
    ASSERT_TRUE(detector.needsRecognition);
    EXPECT_EQ(detector.sampleCount, 1012);  // the chunk counts in full
    EXPECT_TRUE(detector.samples.empty());  // but the rest is not read
    const auto latched = detector.sampleCount;
    detector.observe(frameScoring(0.1f));
    EXPECT_EQ(detector.sampleCount, latched);

    VoiceActivityDetector odd{SileroVAD(scriptedNetwork())};
    // Three bytes end in half a sample. The detector latches on such a chunk without counting any
    // of it.
    odd.observe({1, 2, 3});
    EXPECT_TRUE(odd.needsRecognition);
    EXPECT_EQ(odd.sampleCount, 0);
}

TEST(VoiceActivity, finishScoresThePartialFrameAndJudgesShortAudio) {
    // 1000 samples: one frame scored, 488 pending, padded with 24 zeros at the finish.
    VoiceActivityDetector detector{SileroVAD(scriptedNetwork())};
    auto frame = frameScoring(0.3f);
    std::vector<std::uint8_t> chunk(frame.begin(), frame.end());
    chunk.insert(chunk.end(), frame.begin(), frame.begin() + 976);
    detector.observe(chunk);
    EXPECT_EQ(detector.samples.size(), 488u);
    EXPECT_EQ(detector.softFrames, 1);
    // The call changes the detector: it pads and scores the pending samples, so the checks after
    // it see an empty buffer and a second soft frame.
    EXPECT_TRUE(detector.needsFinalTranscript());  // signal, and under 160 ms of audio
    EXPECT_TRUE(detector.samples.empty());
    EXPECT_EQ(detector.softFrames, 2);
    EXPECT_FALSE(detector.needsRecognition);

    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        std::size_t repeat;
        bool expected;
    };
    // A constant 64 scores near 0.007, so only the rule for short audio can answer yes. At 16 kHz,
    // 160 ms are 2560 samples, and that length is already too long. A peak of 63 is not yet a
    // signal.
    const Case cases[] = {
        {"quiet signal under 160 ms", {64}, 2559, true},
        {"quiet signal of 160 ms", {64}, 2560, false},
        {"near-silence under 160 ms", {63, -63}, 1000, false},
    };
    for (const auto& c : cases) {
        VoiceActivityDetector d{SileroVAD(scriptedNetwork())};
        std::vector<std::int16_t> values;
        for (std::size_t i = 0; i < c.repeat; ++i) values.push_back(c.samples[i % c.samples.size()]);
        d.observe(pcm(values));
        EXPECT_EQ(d.needsFinalTranscript(), c.expected) << c.name;
    }
}

TEST(VoiceActivityFuzz, arbitraryChunksNeverBreakTheDetector) {
    std::mt19937 random(38);
    for (int round = 0; round < 40; ++round) {
        VoiceActivityDetector detector{SileroVAD(scriptedNetwork())};
        for (int i = 0; i < 20; ++i) {
            // Lengths run from 0 to 2999 bytes and include odd ones, which latch the detector.
            std::vector<std::uint8_t> chunk(random() % 3000);
            for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
            const bool wasLatched = detector.needsRecognition;
            detector.observe(chunk);
            ASSERT_LE(detector.samples.size(), 511u);
            if (wasLatched) {
                ASSERT_TRUE(detector.needsRecognition);
            }
        }
        detector.needsFinalTranscript();
        EXPECT_TRUE(detector.samples.empty() || detector.needsRecognition);
    }
}
