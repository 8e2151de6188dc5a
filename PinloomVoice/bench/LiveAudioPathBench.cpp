// The live dictation's audio path: one 100 ms chunk from sendAudio to its frame handed to the
// socket (timed by hand), then the send's completion is awaited untimed. The socket is in-process
// and completes every send at once, so the figure is the transcriber's own cost (queue hop and
// encoding); the voice-activity detector looks at the chunk after the frame went out.
#include "PinloomVoice/live/GeminiLiveProtocol.h"
#include "PinloomVoice/live/GeminiLiveTranscriber.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace pinloom;

namespace {

class InstantConnection final : public VoiceWebSocketConnection {
public:
    void sendText(std::string text, SendCompletion done) override {
        bytesSent += text.size();
        // The time is stored before the counter goes up, because the benchmark spins on framesSent
        // and then reads sentAt. The other way round it could pair the new count with the previous
        // frame's time.
        sentAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
        framesSent.fetch_add(1);
        done(std::nullopt);
    }
    void receive(ReceiveCompletion done) override {
        std::lock_guard lock(mutex);
        pending = std::move(done);
    }
    void close(std::uint16_t, std::optional<std::string>) override {
        // The completion is taken out under the lock but called after it is released, since a
        // completion that calls receive again would otherwise block on the same mutex.
        ReceiveCompletion receiver;
        {
            std::lock_guard lock(mutex);
            receiver = std::move(pending);
            // A move alone does not promise to leave pending empty; clearing it keeps one
            // completion from being called twice.
            pending = nullptr;
        }
        if (receiver)
            receiver(
                {{},
                 VoiceTransportError{VoiceTransportError::Domain::network, VoiceTransportError::cancelled, "closed"}});
    }
    // Spins until a receive has been registered, then answers it with one setup frame. Call it
    // after start; as long as no receive is registered it keeps looping.
    void acknowledgeSetup() {
        const std::string frame = R"({"setupComplete":{}})";
        while (true) {
            ReceiveCompletion receiver;
            {
                std::lock_guard lock(mutex);
                receiver = std::move(pending);
                pending = nullptr;
            }
            if (receiver) return receiver({std::vector<std::uint8_t>(frame.begin(), frame.end()), std::nullopt});
            std::this_thread::yield();
        }
    }
    std::atomic<std::size_t> bytesSent{0};
    std::atomic<std::int64_t> framesSent{0};
    std::atomic<std::chrono::steady_clock::rep> sentAt{0};
    std::mutex mutex;
    ReceiveCompletion pending;
};

class InstantTransport final : public VoiceWebSocketTransport {
public:
    std::shared_ptr<VoiceWebSocketConnection> connect(const VoiceWebSocketRequest&) override { return connection; }
    std::shared_ptr<InstantConnection> connection = std::make_shared<InstantConnection>();
};

std::vector<std::uint8_t> speechLikeChunk() {
    std::vector<std::uint8_t> pcm(3200);
    // The bytes depend on the index alone, so every run encodes the same data: index 1 gives 7919
    // >> 3 = 989, which is kept as 221.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    return pcm;
}

class NoDetector final : public LiveVoiceActivity {
public:
    void observe(const std::vector<std::uint8_t>&) override {}
    bool needsFinalTranscript() override { return true; }
};

// range(0): 1 with the on-device detector, 0 without one.
void BM_LiveAudioChunkToFrameSent(benchmark::State& state) {
    auto transport = std::make_shared<InstantTransport>();
    LiveVoiceActivityFactory detector;
    if (state.range(0) == 0) detector = [] { return std::make_unique<NoDetector>(); };
    GeminiLiveTranscriber transcriber(transport, detector);
    const GeminiLiveSessionConfig config("bench-key", VoiceTranscriptionMode::smart, VoiceLanguageHint::auto_, {},
                                         false, 60, 2.5);
    auto stream = transcriber.start(config);
    transport->connection->acknowledgeSetup();
    // SkipWithError does not return from the function; it makes the loop below run no iterations,
    // and the cancel at the end still happens.
    if (!stream->next(5)) state.SkipWithError("the setup was not acknowledged");
    const auto pcm = speechLikeChunk();
    auto& connection = *transport->connection;
    for (auto _ : state) {
        // Read before sendAudio: if the frame went out first, the count would already include it
        // and the spin below would never end.
        const auto frames = connection.framesSent.load();
        const auto start = std::chrono::steady_clock::now();
        auto sent = transcriber.sendAudio(pcm);
        while (connection.framesSent.load() == frames) {}
        const auto at =
            std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(connection.sentAt.load()));
        // Taken from the time stamped in sendText, so the delay until the spin notices the new
        // count is left out.
        state.SetIterationTime(std::chrono::duration<double>(at - start).count());
        sent.wait();
    }
    state.SetItemsProcessed(state.iterations());
    transcriber.cancel().wait();
}
BENCHMARK(BM_LiveAudioChunkToFrameSent)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Measures the encoding alone, on the same bytes, without queue or socket.
void BM_LiveAudioFrameEncoding(benchmark::State& state) {
    const auto pcm = speechLikeChunk();
    for (auto _ : state) benchmark::DoNotOptimize(GeminiLiveProtocol::encodeAudioChunk(pcm));
}
BENCHMARK(BM_LiveAudioFrameEncoding);

}  // namespace

BENCHMARK_MAIN();
