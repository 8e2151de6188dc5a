// The live dictation's audio path: one 100 ms chunk from sendAudio to the frame handed to the
// socket and its send completion seen by the transcriber. The socket is in-process and completes
// every send at once, so the figure is the transcriber's own cost (encoding, queue hops).
#include "PinloomVoice/live/GeminiLiveProtocol.h"
#include "PinloomVoice/live/GeminiLiveTranscriber.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace pinloom;

namespace {

class InstantConnection final : public VoiceWebSocketConnection {
 public:
  void sendText(std::string text, SendCompletion done) override {
    bytesSent += text.size();
    done(std::nullopt);
  }
  void receive(ReceiveCompletion done) override {
    std::lock_guard lock(mutex);
    pending = std::move(done);
  }
  void close(std::uint16_t, std::optional<std::string>) override {
    ReceiveCompletion receiver;
    {
      std::lock_guard lock(mutex);
      receiver = std::move(pending);
      pending = nullptr;
    }
    if (receiver) receiver({{}, VoiceTransportError{VoiceTransportError::Domain::network, VoiceTransportError::cancelled, "closed"}});
  }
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
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  return pcm;
}

void BM_LiveAudioChunkToFrameSent(benchmark::State& state) {
  auto transport = std::make_shared<InstantTransport>();
  GeminiLiveTranscriber transcriber(transport);
  const GeminiLiveSessionConfig config("bench-key", VoiceTranscriptionMode::smart, VoiceLanguageHint::auto_, {},
                                       false, 60, 2.5);
  auto stream = transcriber.start(config);
  transport->connection->acknowledgeSetup();
  if (!stream->next(5)) state.SkipWithError("the setup was not acknowledged");
  const auto pcm = speechLikeChunk();
  for (auto _ : state) transcriber.sendAudio(pcm).wait();
  state.SetItemsProcessed(state.iterations());
  state.counters["ms_per_100ms_audio"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  transcriber.cancel().wait();
}
BENCHMARK(BM_LiveAudioChunkToFrameSent)->UseRealTime();

void BM_LiveAudioFrameEncoding(benchmark::State& state) {
  const auto pcm = speechLikeChunk();
  for (auto _ : state) benchmark::DoNotOptimize(GeminiLiveProtocol::encodeAudioChunk(pcm));
}
BENCHMARK(BM_LiveAudioFrameEncoding);

}  // namespace

BENCHMARK_MAIN();
