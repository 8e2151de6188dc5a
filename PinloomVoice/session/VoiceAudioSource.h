// Where a dictation's audio comes from and how it reaches the session. `VoiceAudioInput` is the
// buffer between the capture thread and the session's sender: any thread may yield chunks into it,
// it keeps every chunk until sent, and finishing it ends the dictation's audio. `VoiceAudioSource`
// is a capture device; `VoiceFileAudioSource` plays a raw PCM file through the same interface, for
// tests and scripted runs.
#pragma once

#include "PinloomVoice/state/VoiceSession.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace pinloom {

// An unbounded queue of PCM chunks with an end. Thread-safe.
class VoiceAudioInput {
public:
    // Appends a chunk; ignored once finished.
    void yield(std::vector<std::uint8_t> pcm);
    // No more chunks will come; the reader gets what is queued, then the end.
    void finish();
    bool isFinished() const;
    // The next chunk; none at the end or once `stop` is requested.
    std::optional<std::vector<std::uint8_t>> next(std::stop_token stop);

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::vector<std::uint8_t>> chunks_;
    bool finished_ = false;
};

struct VoiceAudioSourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A capture device: delivers chunks of 16 kHz mono s16le audio with their meter level on a thread
// of its own, from `start` until `stop` or the end of its audio.
class VoiceAudioSource {
public:
    using ChunkHandler = std::function<void(const VoiceAudioChunk&)>;
    using EndHandler = std::function<void()>;
    virtual ~VoiceAudioSource() = default;
    // Throws VoiceAudioSourceError when capture cannot begin.
    virtual void start(ChunkHandler onChunk, EndHandler onEnd) = 0;
    // Stops delivering; no handler runs after it returns.
    virtual void stop() = 0;
};

// Plays a file of raw 16 kHz mono s16le PCM as a capture device would: a short first chunk, then
// chunks of 100 ms, optionally paced in real time. A trailing odd byte is not a sample and is left out.
class VoiceFileAudioSource final : public VoiceAudioSource {
public:
    struct Options {
        std::size_t firstChunkBytes = 640;
        std::size_t chunkBytes = VoiceAudioFormat::preferredChunkBytes;
        // Seconds to wait between chunks on the real clock; 0 delivers them as fast as they are taken.
        double pauseSeconds = 0;
    };

    explicit VoiceFileAudioSource(std::string path);
    VoiceFileAudioSource(std::string path, Options options);
    ~VoiceFileAudioSource() override;
    VoiceFileAudioSource(const VoiceFileAudioSource&) = delete;
    VoiceFileAudioSource& operator=(const VoiceFileAudioSource&) = delete;

    // Reads the whole file first; throws VoiceAudioSourceError when it cannot be read, is empty or is
    // already playing.
    void start(ChunkHandler onChunk, EndHandler onEnd) override;
    void stop() override;
    // Blocks until every chunk was delivered and the end handler ran (or stop was asked).
    void waitUntilDone();

private:
    std::string path_;
    Options options_;
    std::jthread player_;
};

}  // namespace pinloom
