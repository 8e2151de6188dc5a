/*
 * Checks the capture engine and its chunk buffer from input samples to delivered chunks, first
 * with a scripted backend, then with a recording file and a private PulseAudio server. In the
 * scripted tests start() installs a tap on the fake input, push() calls that tap with interleaved
 * floats, and the engine passes 16 kHz, 16-bit chunks to a Recorder. A capture begins with a
 * 640-byte chunk, goes on in chunks of 3200 and ends with what is left when stop() runs. Chunks
 * may arrive on another thread, so mutexes guard the fake's tap and the recorder's lists.
 */
#include "PinloomIME/audio/FileAudioBackend.h"
#include "PinloomIME/audio/MacAudioCaptureEngine.h"
#include "PinloomIME/audio/PulseAudioBackend.h"
#include "PinloomIME/tests/PrivatePulseServer.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

using namespace pinloom;
using namespace pinloom::audio;
using pinloom::testing::TempDir;

namespace {

// A backend whose input is driven by the test: `push` calls the installed tap on the test's thread.
struct FakeBackend final : AudioBackend {
    // Keeps its state in the backend, so a test can read the chosen device and the stop count
    // whatever the engine does with the input. The backend has to outlive the inputs it makes.
    struct Input final : AudioInput {
        FakeBackend& backend;
        explicit Input(FakeBackend& b) : backend(b) {}
        // The id is recorded before the status is returned, so a test can tell a refused switch
        // from one that was never tried.
        int setCurrentDevice(uint32_t id) override {
            backend.chosenDevice = id;
            return backend.deviceStatus;
        }
        AudioFormat inputFormat() override { return backend.format; }
        void installTap(uint32_t frames, Tap t) override {
            backend.tapFrames = frames;
            std::lock_guard guard(backend.lock);
            backend.tap = std::move(t);
        }
        void start() override {
            if (backend.startError) throw AudioBackendError(*backend.startError);
        }
        void stop() override {
            std::lock_guard guard(backend.lock);
            backend.tap = nullptr;
            ++backend.stops;
        }
    };

    std::optional<AudioBackendDeviceList> devices = AudioBackendDeviceList{};
    AudioFormat format{48000, 2};
    int deviceStatus = 0;
    std::optional<std::string> startError;
    std::optional<uint32_t> chosenDevice;
    uint32_t tapFrames = 0;
    int stops = 0;
    std::mutex lock;
    AudioInput::Tap tap;

    std::optional<AudioBackendDeviceList> listDevices() override { return devices; }
    std::unique_ptr<AudioInput> makeInput() override { return std::make_unique<Input>(*this); }
    bool requestAccess() override { return true; }

    // `frames` frames of a quiet tone in the given format (the input's own by default).
    AudioInput::Tap currentTap() {
        // Returns a copy so that push() runs the tap without holding the lock. Otherwise stop() on
        // another thread would have to wait for a running callback before it could clear the tap.
        std::lock_guard guard(lock);
        return tap;
    }
    void push(uint32_t frames, std::optional<AudioFormat> as = std::nullopt) {
        AudioFormat f = as.value_or(format);
        std::vector<float> samples(size_t(frames) * f.channels);
        // The integer division gives the samples of one frame the same value: in stereo, i = 6 and
        // i = 7 both belong to frame 3.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * float(std::sin(double(i / f.channels) * 0.05));
        if (auto t = currentTap()) t(AudioBuffer{samples.data(), frames, f});
    }
};

struct Recorder {
    std::mutex lock;
    std::vector<size_t> sizes;
    std::vector<float> levels;
    MacAudioCaptureEngine::ChunkHandler handler() {
        return [this](const std::vector<uint8_t>& chunk, float level) {
            std::lock_guard guard(lock);
            sizes.push_back(chunk.size());
            levels.push_back(level);
        };
    }
    size_t total() {
        std::lock_guard guard(lock);
        size_t sum = 0;
        for (size_t s : sizes) sum += s;
        return sum;
    }
};

}  // namespace

TEST(AudioChunkBuffer, cutsAShortFirstChunkThenFullChunksAndFlushesTheRest) {
    struct Case {
        size_t bytes;
        std::vector<size_t> drained;
        size_t flushed;  // 0: nothing
    };
    // In the first case 5000 - 640 - 3200 leaves 1160 bytes, too few for another chunk, so only
    // flush() returns them. 639 bytes fall one short of the first chunk, while 640 fill it exactly
    // and leave flush() nothing.
    const Case cases[] = {
        {5000, {640, 3200}, 1160},
        {639, {}, 639},
        {0, {}, 0},
        {640, {640}, 0},
        {640 + 3200 * 5 + 7, {640, 3200, 3200, 3200, 3200, 3200}, 7},
    };
    for (const Case& c : cases) {
        MacAudioPCMChunkBuffer buffer;
        std::vector<uint8_t> bytes(c.bytes, 0x10);
        std::vector<size_t> drained;
        // Fed in uneven pieces, as tap callbacks deliver them.
        for (size_t at = 0; at < bytes.size();) {
            // 777 is odd and divides neither chunk size, so pieces end inside chunks and even
            // between the two bytes of a sample.
            size_t piece = std::min<size_t>(777, bytes.size() - at);
            buffer.append(bytes.data() + at, piece);
            at += piece;
            for (auto& chunk : buffer.drainChunks()) drained.push_back(chunk.bytes.size());
            EXPECT_LE(buffer.readOffset, buffer.pendingBytes.size());
            EXPECT_LT(buffer.readOffset, 4 * buffer.chunkSize + 3200) << "the consumed prefix is dropped in time";
        }
        EXPECT_EQ(drained, c.drained) << c.bytes;
        auto last = buffer.flush();
        EXPECT_EQ(last ? last->bytes.size() : 0, c.flushed) << c.bytes;
        EXPECT_TRUE(buffer.needsFirstChunk);
        EXPECT_TRUE(buffer.pendingBytes.empty());
    }
}

TEST(AudioChunkBuffer, levelsStayWithinZeroAndOne) {
    std::vector<uint8_t> silence(640, 0);
    std::vector<uint8_t> full;
    // 0xff then 0x7f is the little-endian sample 0x7fff, or 32767, the largest 16-bit value; 320
    // of them make a 640-byte chunk.
    for (int i = 0; i < 320; ++i) {
        full.push_back(0xff);
        full.push_back(0x7f);
    }
    EXPECT_EQ(chunkLevel(silence), 0.0f);
    EXPECT_EQ(chunkLevel(full), 1.0f);
    EXPECT_EQ(chunkLevel({}), 0.0f);
}

TEST(AudioCapture, tapAsksForTwentyMillisecondsCappedAt2048Frames) {
    // Twenty milliseconds is rate / 50, so 44100 gives 882. At 192000 that would be 3840 and the
    // cap applies; at 10 it would be 0.2, which is raised to one frame.
    const std::pair<double, uint32_t> cases[] = {{44100, 882}, {48000, 960}, {192000, 2048}, {16000, 320}, {10, 1}};
    for (auto [rate, frames] : cases) EXPECT_EQ(MacAudioCaptureEngine::tapFrames(rate), frames) << rate;
    auto backend = std::make_shared<FakeBackend>();
    backend->format = {44100, 1};
    MacAudioCaptureEngine engine(backend);
    engine.start("", [](const std::vector<uint8_t>&, float) {});
    EXPECT_EQ(backend->tapFrames, 882u);
}

TEST(AudioCapture, aCaptureIsResampledToSixteenKilohertzInChunksAndEndsWithItsRemainder) {
    auto backend = std::make_shared<FakeBackend>();
    MacAudioCaptureEngine engine(backend);
    Recorder recorder;
    engine.start("", recorder.handler());
    for (int i = 0; i < 50; ++i) backend->push(960);  // one second of 48 kHz stereo
    engine.stop();
    ASSERT_GE(recorder.sizes.size(), 3u);
    EXPECT_EQ(recorder.sizes.front(), 640u);
    for (size_t i = 1; i + 1 < recorder.sizes.size(); ++i) EXPECT_EQ(recorder.sizes[i], 3200u);
    EXPECT_LT(recorder.sizes.back(), 3200u + 1);
    // One second at 16 kHz, 16-bit: 32,000 bytes, less what the resampler still holds back.
    EXPECT_GT(recorder.total(), 30000u);
    EXPECT_LE(recorder.total(), 32000u);
    for (float level : recorder.levels) EXPECT_TRUE(level >= 0 && level <= 1);
    EXPECT_EQ(backend->stops, 1);
    EXPECT_FALSE(engine.isRunning());

    // Stopping again, or while idle, hands nothing over.
    size_t before = recorder.sizes.size();
    engine.stop();
    EXPECT_EQ(recorder.sizes.size(), before);
}

TEST(AudioCapture, aNewCaptureStartsWithAShortChunkAndNothingOfTheOldOne) {
    auto backend = std::make_shared<FakeBackend>();
    MacAudioCaptureEngine engine(backend);
    Recorder first, second;
    engine.start("", first.handler());
    // Seven pushes are 140 ms, at most 4480 bytes at 16 kHz: the short chunk, one full chunk if
    // enough has come through, and a remainder that the second start() has to deliver.
    for (int i = 0; i < 7; ++i) backend->push(960);
    AudioInput::Tap oldTap = backend->currentTap();
    engine.start("", second.handler());  // stops the first capture, which gets its own remainder
    size_t firstCount = first.sizes.size();
    EXPECT_GT(firstCount, 0u);
    // A callback of the old capture still in flight is dropped.
    std::vector<float> samples(960 * 2, 0.2f);
    oldTap(AudioBuffer{samples.data(), 960, backend->format});
    for (int i = 0; i < 3; ++i) backend->push(960);
    engine.stop();
    EXPECT_EQ(first.sizes.size(), firstCount);
    ASSERT_FALSE(second.sizes.empty());
    EXPECT_EQ(second.sizes.front(), 640u);
    // Three pushes make at most 3 * 640 = 1920 bytes, and 64 is slack. The 960 frames sent through
    // the old tap would add about 640 more and exceed the limit.
    EXPECT_LE(second.total(), 3u * 640u + 64u) << "only the second capture's audio";
}

// The capture starts for 48 kHz stereo, so a buffer without frames, with another rate or with
// another channel count must add nothing, not even a remainder for stop() to hand over.
TEST(AudioCapture, audioOfAnotherFormatOrEmptyBuffersIsIgnored) {
    auto backend = std::make_shared<FakeBackend>();
    MacAudioCaptureEngine engine(backend);
    Recorder recorder;
    engine.start("", recorder.handler());
    backend->push(0);
    backend->push(960, AudioFormat{44100, 2});
    backend->push(960, AudioFormat{48000, 1});
    engine.stop();
    EXPECT_TRUE(recorder.sizes.empty());
}

TEST(AudioCapture, startFailuresGiveTheirTextAndLeaveTheEngineIdle) {
    AudioBackendDeviceList list;
    list.devices.push_back({7, "usb-mic", "USB", 1});
    struct Case {
        std::string uid;
        int deviceStatus;
        AudioFormat format;
        std::optional<std::string> startError;
        std::optional<std::string> message;  // none: the start succeeds
        std::optional<uint32_t> chosen;
    };
    // The status -5 matters only when the uid, trimmed of whitespace, matches a listed device. An
    // unknown or blank uid never reaches setCurrentDevice(), so the same -5 goes unseen and the
    // start succeeds. A format with a zero rate or no channels counts as having no microphone.
    const Case cases[] = {
        {"usb-mic", -5, {48000, 2}, {}, "无法切换到指定麦克风（错误码 -5）", 7},
        {"  usb-mic\n", 0, {48000, 2}, {}, std::nullopt, 7},
        {"gone", -5, {48000, 2}, {}, std::nullopt, std::nullopt},
        {"   ", -5, {48000, 2}, {}, std::nullopt, std::nullopt},
        {"", 0, {0, 2}, {}, "未检测到可用麦克风输入设备", std::nullopt},
        {"", 0, {48000, 0}, {}, "未检测到可用麦克风输入设备", std::nullopt},
        {"", 0, {48000, 2}, "设备忙", "设备忙", std::nullopt},
    };
    for (const Case& c : cases) {
        auto backend = std::make_shared<FakeBackend>();
        backend->devices = list;
        backend->deviceStatus = c.deviceStatus;
        backend->format = c.format;
        backend->startError = c.startError;
        MacAudioCaptureEngine engine(backend);
        try {
            engine.start(c.uid, [](const std::vector<uint8_t>&, float) {});
            EXPECT_FALSE(c.message) << c.uid;
            EXPECT_TRUE(engine.isRunning());
        } catch (const AudioCaptureFailure& failure) {
            ASSERT_TRUE(c.message) << failure.what();
            EXPECT_EQ(failure.error, VoiceSessionError::audioCaptureFailed(*c.message));
            EXPECT_EQ(failure.error.errorDescription(), "麦克风录音初始化失败：" + *c.message);
            EXPECT_FALSE(engine.isRunning());
        }
        EXPECT_EQ(backend->chosenDevice, c.chosen) << c.uid;
    }
}

TEST(AudioCapture, devicesListInputsOnceEachWithTheDefaultFirstAndNumbersByValue) {
    FakeBackend backend;
    AudioBackendDeviceList list;
    list.devices = {
        {1, "usb10", "USB 10", 2},
        {2, "speaker", "Speaker", 0},
        {3, "usb2", "USB 2", 1},
        {4, "", "No UID", 1},
        {5, std::nullopt, "Unreadable", 1},
        {6, "usb2", "USB 2 again", 1},
        {7, "mic", "Mic", 1},
        {8, "nameless", std::nullopt, 1},
        {9, "channels?", "Unknown channels", std::nullopt},
    };
    list.defaultInputDeviceID = 7;
    backend.devices = list;
    auto devices = MacAudioCaptureEngine::availableInputDevices(backend);
    std::vector<std::string> names;
    for (auto& d : devices) names.push_back(d.name);
    // Entries with no input channels, an unknown channel count or no usable uid drop out, and the
    // first of two equal uids wins. Mic leads as the default. The others sort by name without
    // regard to case, as byte order would put U before n, and digits compare as numbers, so 2
    // precedes 10. A device without a name shows its uid.
    EXPECT_EQ(names, (std::vector<std::string>{"Mic", "nameless", "USB 2", "USB 10"}));
    EXPECT_TRUE(devices[0].isSystemDefault);
    EXPECT_FALSE(devices[1].isSystemDefault);
    EXPECT_EQ(MacAudioCaptureEngine::deviceID(" usb10 ", devices), 1u);
    EXPECT_EQ(MacAudioCaptureEngine::deviceID("", devices), std::nullopt);

    backend.devices = std::nullopt;
    EXPECT_TRUE(MacAudioCaptureEngine::availableInputDevices(backend).empty());
}

// The receiver of a capture ends its stream on the shorter last chunk, so nothing may follow it,
// not even a full chunk that a tap callback took just before the stop.
TEST(AudioCapture, theLastChunkComesAfterEveryChunkAlreadyTaken) {
    auto backend = std::make_shared<FakeBackend>();
    MacAudioCaptureEngine engine(backend);
    std::mutex lock;
    std::vector<size_t> order;
    std::atomic<bool> inHandler{false}, release{false};
    engine.start("", [&](const std::vector<uint8_t>& chunk, float) {
        // Only a full chunk waits here, and it waits before taking the lock. A shorter last chunk
        // sent too early by stop() would pass straight through, be recorded first and fail the
        // checks on the order below.
        if (chunk.size() == 3200 && !release) {
            inHandler = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard guard(lock);
        order.push_back(chunk.size());
    });
    backend->push(960);  // the 640-byte first chunk, and a remainder
    // Six times 960 frames is 120 ms, at most 3840 bytes at 16 kHz: one full chunk, with a
    // remainder for stop() to deliver.
    std::thread tapThread([&] { backend->push(960 * 6); });
    while (!inHandler) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread stopper([&] { engine.stop(); });
    // Gives stop() time to get as far as it can while the handler is held. The release must come
    // before the joins, because the tap thread cannot finish without it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    tapThread.join();
    stopper.join();
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), 640u);
    EXPECT_EQ(order[1], 3200u);
    EXPECT_LT(order.back(), 3200u);
}

TEST(AudioCapture, aRecordingPlaysThroughTheFileBackend) {
    TempDir dir;
    const std::string path = dir.at("tone.raw");
    {
        // The enclosing block closes the stream, so the whole file is written before the backend
        // reads it.
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 22050; ++i) {  // half a second of 44.1 kHz mono
            auto sample = int16_t(8000 * std::sin(i * 0.06));
            out.put(char(sample & 0xff)).put(char((sample >> 8) & 0xff));
        }
    }
    auto backend = std::make_shared<FileAudioBackend>(path, AudioFormat{44100, 1}, /*realTime=*/false);
    auto devices = MacAudioCaptureEngine::availableInputDevices(*backend);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].isSystemDefault);
    MacAudioCaptureEngine engine(backend);
    Recorder recorder;
    engine.start(devices[0].id, recorder.handler());
    auto deadline = std::chrono::steady_clock::now() + pinloom::testing::kPatience;
    // Every full chunk of the half second; the rest comes with the stop.
    while (recorder.total() < 640 + 4 * 3200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    engine.stop();
    EXPECT_GT(recorder.total(), 15000u);
    EXPECT_LE(recorder.total(), 16000u);
    EXPECT_EQ(recorder.sizes.front(), 640u);
    // The tone peaks at 8000 of 32767, about 0.24, so a level above 0.3 shows that levels are
    // scaled up from the plain amplitude.
    EXPECT_GT(recorder.levels[1], 0.3f);

    FileAudioBackend missing(dir.at("none.raw"), AudioFormat{16000, 1});
    // The deleter does nothing because `missing` lives on the stack. It is declared before the
    // engine and therefore destroyed after it.
    MacAudioCaptureEngine broken(std::shared_ptr<AudioBackend>(&missing, [](AudioBackend*) {}));
    EXPECT_THROW(broken.start("", recorder.handler()), AudioCaptureFailure);
    EXPECT_FALSE(broken.isRunning());
}

namespace {

// A private sound server with a null output (whose monitor is not a microphone) and two tone
// sources standing in for microphones.
class PrivateSoundServer {
public:
    PrivateSoundServer()
        : server_(dir_.path,
                  {"module-null-sink sink_name=out", "module-sine-source source_name=tone rate=48000 frequency=440",
                   "module-sine-source source_name=hum rate=44100 frequency=220", "module-always-sink"},
                  [](PulseAudioBackend& probe) {
                      const auto list = probe.listDevices();
                      return list && list->devices.size() >= 2;
                  }) {}
    bool ready() const { return server_.ready(); }
    std::string server() const { return server_.server(); }

private:
    // Declared before server_, whose initializer needs the path: members are initialized in
    // declaration order and destroyed in reverse, so the server goes first.
    TempDir dir_;
    pinloom::testing::PrivatePulseServer server_;
};

}  // namespace

TEST(AudioCapturePulse, listsTheServersMicrophonesAndRecordsFromTheChosenOne) {
    PrivateSoundServer server;
    if (!server.ready()) GTEST_SKIP() << "no PulseAudio server could be started (scripts/setup installs pulseaudio)";
    auto backend = std::make_shared<PulseAudioBackend>(server.server());
    auto devices = MacAudioCaptureEngine::availableInputDevices(*backend);
    std::vector<std::string> ids;
    for (auto& d : devices) ids.push_back(d.id);
    ASSERT_EQ(devices.size(), 2u) << "the output's monitor is left out";
    EXPECT_TRUE(devices[0].isSystemDefault);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "hum"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "tone"), ids.end());

    // An empty uid and one that no device has must both still record a tone, as the chosen source
    // does.
    for (const std::string uid : {"hum", "", "unplugged"}) {
        MacAudioCaptureEngine engine(backend);
        Recorder recorder;
        engine.start(uid, recorder.handler());
        auto deadline = std::chrono::steady_clock::now() + pinloom::testing::kPatience;
        // 640 + 3 * 3200 bytes are the four chunks that the checks below need. The deadline turns
        // a silent source into a failed check instead of an endless wait.
        while (recorder.total() < 640 + 3 * 3200 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        engine.stop();
        ASSERT_GE(recorder.sizes.size(), 4u) << uid;
        EXPECT_EQ(recorder.sizes[0], 640u);
        EXPECT_EQ(recorder.sizes[1], 3200u);
        EXPECT_GT(recorder.levels[2], 0.5f) << "a tone at the sine source's level";
    }

    PulseAudioBackend nobody("unix:" + std::string("/nonexistent/socket"), std::chrono::milliseconds(500));
    EXPECT_FALSE(nobody.listDevices());
    MacAudioCaptureEngine engine(std::shared_ptr<AudioBackend>(&nobody, [](AudioBackend*) {}));
    EXPECT_THROW(engine.start("", [](const std::vector<uint8_t>&, float) {}), AudioCaptureFailure);
}
