// Speech for dictation tests: a private sound server whose only microphone is a pipe source fed in
// real time, the test sentence spoken by espeak-ng, a voice-activity stand-in that counts every chunk
// as speech, and the loudest sample of an audio frame a client sent to the live speech service.
#pragma once

#include "PinloomIME/audio/PulseAudioBackend.h"
#include "PinloomIME/tests/PrivatePulseServer.h"
#include "PinloomVoice/live/GeminiLiveTranscriber.h"
#include "platform/tests/TestSupport.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pinloom::testing {

inline const std::string kTranscript = "今天天气很好";

// Counts every chunk as speech, so the dictation waits for the final transcript.
class Speech final : public LiveVoiceActivity {
public:
    void observe(const std::vector<std::uint8_t>&) override {}
    bool needsFinalTranscript() override { return true; }
};

// The loudest sample of one audio frame the client sent; none for other messages.
inline std::optional<int> peakOf(const std::string& message) {
    const auto json = nlohmann::json::parse(message, nullptr, false);
    if (json.is_discarded() || !json.contains("realtimeInput") || !json["realtimeInput"].contains("audio"))
        return std::nullopt;
    const std::string data = json["realtimeInput"]["audio"]["data"].get<std::string>();
    std::vector<uint8_t> bytes(data.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    if (n < 0) return std::nullopt;
    int peak = 0;
    for (int i = 0; i + 1 < n; i += 2) peak = std::max(peak, std::abs(int(int16_t(bytes[i] | (bytes[i + 1] << 8)))));
    return peak;
}

// A private sound server whose only microphone is a pipe source that plays what is written into it.
class PipeMicrophoneServer {
public:
    PipeMicrophoneServer()
        : fifo_(dir_.at("mic.fifo")),
          server_(dir_.path,
                  {"module-null-sink sink_name=out",
                   "module-pipe-source source_name=mic file=" + fifo_ + " format=s16le rate=16000 channels=1",
                   "module-always-sink"},
                  [this](audio::PulseAudioBackend& probe) {
                      if (!std::filesystem::exists(fifo_)) return false;
                      const auto list = probe.listDevices();
                      if (!list) return false;
                      for (const auto& device : list->devices)
                          if (device.uid && *device.uid == "mic") return true;
                      return false;
                  }) {}
    ~PipeMicrophoneServer() {
        stop_ = true;
        if (speaker_.joinable()) speaker_.join();
    }

    bool ready() const { return server_.ready(); }
    std::string server() const { return server_.server(); }
    // Feeds the microphone as a live one is: 20 ms of silence at a time, in real time, from a thread
    // of its own; `speak` puts 16 kHz mono samples in place of the silence.
    void start() {
        if (speaker_.joinable()) return;
        speaker_ = std::thread([this] {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            // A server that stops reading (an idle source it suspended) must not hold the speaker,
            // and with it the end of the test: a block that does not fit is dropped, as silence.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            std::vector<char> block(640);
            while (!stop_) {
                std::fill(block.begin(), block.end(), 0);
                {
                    std::lock_guard lock(mutex_);
                    const size_t n = std::min(block.size(), pending_.size() - std::min(pending_.size(), played_));
                    std::copy_n(pending_.begin() + std::ptrdiff_t(played_), n, block.begin());
                    played_ += n;
                }
                if (::write(fd, block.data(), block.size()) < 0 && errno != EAGAIN) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(fd);
        });
    }
    void speak(std::vector<char> pcm) {
        std::lock_guard lock(mutex_);
        pending_ = std::move(pcm);
        played_ = 0;
    }

private:
    TempDir dir_;
    std::string fifo_;
    PrivatePulseServer server_;
    std::thread speaker_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<char> pending_;
    size_t played_ = 0;
};

// The sentence spoken by espeak-ng, as 16 kHz mono 16-bit samples.
inline std::optional<std::vector<char>> spokenSentence(const TempDir& dir) {
    const std::string wav = dir.at("speech.wav");
    const std::string raw = dir.at("speech.raw");
    Child speak({"/usr/bin/espeak-ng", "-v", "cmn", "-w", wav, kTranscript});
    if (!speak.started() || speak.wait(kPatience) != 0) return std::nullopt;
    Child convert(
        {"/usr/bin/sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw});
    if (!convert.started() || convert.wait(kPatience) != 0) return std::nullopt;
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (pcm.empty()) return std::nullopt;
    return pcm;
}

}  // namespace pinloom::testing
