// A whole dictation through the real capture engine (playing a file) and the real live transcriber
// against the loopback speech service: the service must get every chunk in capture order, the last
// shorter chunk included, before the end of the audio stream.
#include "PinloomIME/audio/FileAudioBackend.h"
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"
#include "PinloomIME/tests/DictationTestDoubles.h"
#include "PinloomVoice/tests/LiveServiceMock.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fstream>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

// Counts every chunk as speech, so the dictation waits for the final transcript.
class Speech final : public LiveVoiceActivity {
public:
    void observe(const std::vector<std::uint8_t>&) override {}
    bool needsFinalTranscript() override { return true; }
};

// EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes,
// so the padding is taken off afterwards. "TWE=" gives n = 3, one "=" makes it 2, and the result
// is the two bytes of "Ma". Malformed text gives an empty vector, which the size checks then
// catch.
std::vector<uint8_t> decodeBase64(const std::string& text) {
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t size = static_cast<size_t>(n);
    if (text.size() >= 1 && text[text.size() - 1] == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

TEST(DictationAudio, chunksReachTheServiceInOrderAndTheTailBeforeTheEnd) {
    pinloom::testing::TempDir dir;
    // 1.5 s of a slow rising ramp: any chunk out of order shows as a step down.
    constexpr int kSamples = 24000;
    const auto file = dir.path / "ramp.raw";
    {
        // The stream lives in its own block so that it is closed, and its buffer written, before
        // the backend opens the file.
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < kSamples; ++i) {
            // Runs from -12000 to 11999 in steps of one, which fits 16 bits without wrapping. A
            // wrap would look like a step down. The two bytes go out low byte first.
            const int16_t sample = static_cast<int16_t>(i - kSamples / 2);
            out.put(static_cast<char>(sample & 0xff));
            out.put(static_cast<char>((sample >> 8) & 0xff));
        }
    }
    auto backend = std::make_shared<audio::FileAudioBackend>(file, audio::AudioFormat{16000, 1}, false);

    LiveServiceMock mock;
    // The promise can be set only once, so only the first connection's script may reach set_value;
    // later ones return early.
    std::promise<std::vector<LiveMockSession::Message>> received;
    std::atomic<bool> first{true};
    mock.addScript([&](LiveMockSession& session) {
        // Later connections are the standby the finish prepares; they are not looked at.
        if (!first.exchange(false)) {
            session.read(0.5);
            return;
        }
        session.read();
        session.sendText(setupCompleteFrame());
        // Without the end marker within ten seconds no final text is sent, and the commit check
        // below fails.
        const bool ended = session.readUntil("audioStreamEnd", 10).has_value();
        if (ended) session.sendText(finalFrame("你好世界", true));
        // Waits up to two seconds for the client to close before collecting the messages, so audio
        // sent after the end marker would be in the list too.
        session.clientCloseCode(2);
        received.set_value(session.received());
    });
    auto transcriber =
        std::make_shared<GeminiLiveTranscriber>(mock.makeTransport(), [] { return std::make_unique<Speech>(); });

    auto loop = platform::MainLoop::deterministic();
    SharedStorageLocations locations{dir.str()};
    auto keychain = std::make_shared<OneKeyKeychain>();
    keychain->key = "test-key";
    VoiceSecretStore store;
    store.keychain = keychain;
    MacVoiceDictationCoordinator::Services services;
    services.loadSettings = [] { return VoiceSettings{}; };
    services.audioBackend = backend;
    services.live = std::make_shared<GeminiLiveLink>(transcriber);
    // Returns the text unchanged, so what is committed is exactly what the service sent.
    services.refine = [](const std::string& text, const std::string&, std::stop_token) { return text; };
    MacVoiceDictationCoordinator coordinator(*loop, store, locations, services);

    std::vector<std::pair<std::string, bool>> commits;
    int ends = 0;
    MacVoiceDictationCoordinator::SessionTarget target;
    target.sessionID = platform::Uuid::random();
    target.cursorRect = [] { return imk::Rect{}; };
    target.onCommitText = [&](const VoiceReview& review, bool flag) {
        commits.push_back({review.displayed, flag});
        return true;
    };
    target.onEnd = [&] { ++ends; };
    coordinator.begin(target, false, std::nullopt);
    // The file plays at once; wait until its audio has been heard.
    ASSERT_TRUE(pumpUntil(
        *loop,
        [&] {
            return coordinator.state().is<VoiceSessionState::buffering>() ||
                   coordinator.state().is<VoiceSessionState::listening>();
        },
        10));
    // The condition never holds, so this simply runs the loop for 0.2 seconds and the result is
    // ignored.
    pumpUntil(
        *loop, [] { return false; }, 0.2);
    coordinator.finish(false);
    // Also stops when the dictation ends without a commit, so a failure shows at the comparison
    // below and not after twenty seconds.
    ASSERT_TRUE(pumpUntil(
        *loop, [&] { return !commits.empty() || ends > 0; }, 20));
    EXPECT_EQ(commits, (std::vector<std::pair<std::string, bool>>{{"你好世界", false}}));

    auto messages = received.get_future();
    ASSERT_EQ(messages.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::vector<std::vector<uint8_t>> chunks;
    bool endSeen = false, audioAfterEnd = false;
    for (const auto& message : messages.get()) {
        // Parsing reports bad text as a discarded value and does not throw. Messages without
        // realtimeInput, such as the setup, carry no audio and are skipped.
        auto json = nlohmann::json::parse(message.text, nullptr, false);
        if (json.is_discarded() || !json.contains("realtimeInput")) continue;
        const auto& input = json["realtimeInput"];
        if (input.contains("audioStreamEnd")) endSeen = true;
        if (input.contains("audio")) {
            if (endSeen) audioAfterEnd = true;
            chunks.push_back(decodeBase64(input["audio"]["data"].get<std::string>()));
        }
    }
    ASSERT_TRUE(endSeen);
    EXPECT_FALSE(audioAfterEnd);
    ASSERT_GE(chunks.size(), 3u);
    // 640 bytes are 320 samples, 20 ms at 16 kHz. The following chunks hold 1600 samples, 100 ms.
    // Of the file's 48000 bytes, 640 and fourteen times 3200 leave at most 2560 for the tail, so
    // it is always a short chunk.
    EXPECT_EQ(chunks.front().size(), 640u);
    for (size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].size(), 3200u) << "chunk " << i;
    EXPECT_GT(chunks.back().size(), 0u);
    EXPECT_LT(chunks.back().size(), 3200u) << "the last chunk is the shorter tail";

    std::vector<int16_t> samples;
    size_t bytes = 0;
    for (const auto& chunk : chunks) {
        bytes += chunk.size();
        // Joins the bytes low byte first: 0x20 and 0xD1 become 0xD120, which as a signed 16-bit
        // value is -12000, the first sample of the ramp.
        for (size_t i = 0; i + 1 < chunk.size(); i += 2)
            samples.push_back(static_cast<int16_t>(chunk[i] | (chunk[i + 1] << 8)));
    }
    // The resampler may hold back a few milliseconds at the end, never more.
    EXPECT_GE(bytes, static_cast<size_t>(kSamples * 2 - 1600));
    // More bytes than the file holds would mean that some chunk was sent twice.
    EXPECT_LE(bytes, static_cast<size_t>(kSamples * 2));
    int stepsDown = 0;
    // The ramp rises by one per sample, so a fall of more than 8 is not rounding. Swapping two
    // neighbouring full chunks would make a fall of 3199, from the end of the later one to the
    // start of the earlier one. The first 200 samples are left out.
    for (size_t i = 200; i < samples.size(); ++i)
        if (samples[i] + 8 < samples[i - 1]) ++stepsDown;
    EXPECT_EQ(stepsDown, 0) << "the audio reached the service out of order";
}

}  // namespace
