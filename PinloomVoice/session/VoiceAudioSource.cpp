/*
 * Hands audio chunks from producer threads to a reader, and plays a PCM file as if it were being
 * captured. The queue is guarded by one mutex and wakes its reader on a new chunk, on the end and
 * on a stop request. The file player runs on its own thread with its own copies of the data and
 * handlers, and start works again only after stop or waitUntilDone has released that thread.
 */
#include "PinloomVoice/session/VoiceAudioSource.h"

#include <chrono>
#include <fstream>
#include <iterator>

namespace pinloom {

void VoiceAudioInput::yield(std::vector<std::uint8_t> pcm) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        chunks_.push_back(std::move(pcm));
    }
    changed_.notify_all();
}

void VoiceAudioInput::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

bool VoiceAudioInput::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::optional<std::vector<std::uint8_t>> VoiceAudioInput::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return !chunks_.empty() || finished_; });
    // A stop request wins over queued chunks, whereas after finish the queue is still emptied
    // before the end is reported.
    if (stop.stop_requested() || chunks_.empty()) return std::nullopt;
    auto chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
}

VoiceFileAudioSource::VoiceFileAudioSource(std::string path) : VoiceFileAudioSource(std::move(path), Options{}) {}

VoiceFileAudioSource::VoiceFileAudioSource(std::string path, Options options)
    : path_(std::move(path)), options_(options) {
    if (options_.firstChunkBytes == 0) options_.firstChunkBytes = options_.chunkBytes;
    if (options_.chunkBytes == 0) options_.chunkBytes = VoiceAudioFormat::preferredChunkBytes;
    // Chunks hold whole samples.
    options_.firstChunkBytes += options_.firstChunkBytes % 2;
    options_.chunkBytes += options_.chunkBytes % 2;
}

VoiceFileAudioSource::~VoiceFileAudioSource() { stop(); }

void VoiceFileAudioSource::start(ChunkHandler onChunk, EndHandler onEnd) {
    if (player_.joinable()) throw VoiceAudioSourceError("the audio file is already playing");
    std::ifstream file(path_, std::ios::binary);
    if (!file) throw VoiceAudioSourceError("cannot open the audio file " + path_);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw VoiceAudioSourceError("cannot read the audio file " + path_);
    // A file of 5 bytes is cut to 4; a file of 1 byte becomes empty and is refused below.
    bytes.resize(bytes.size() - bytes.size() % 2);
    if (bytes.empty()) throw VoiceAudioSourceError("the audio file holds no samples: " + path_);

    player_ = std::jthread([bytes = std::move(bytes), options = options_, onChunk = std::move(onChunk),
                            onEnd = std::move(onEnd)](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any paused;
        std::size_t offset = 0;
        bool first = true;
        while (offset < bytes.size() && !stop.stop_requested()) {
            // With sizes of 640 and 3200, a file of 7000 bytes goes out as 640, 3200 and 3160.
            const std::size_t size =
                std::min(first ? options.firstChunkBytes : options.chunkBytes, bytes.size() - offset);
            first = false;
            VoiceAudioChunk chunk;
            chunk.pcmData.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
            chunk.rmsLevel = VoicePCMUtilities::normalizedLevel(chunk.pcmData);
            offset += size;
            if (onChunk) onChunk(chunk);
            if (options.pauseSeconds > 0 && offset < bytes.size()) {
                std::unique_lock lock(mutex);
                // Nothing notifies this variable and the predicate is always false, so the wait
                // ends by time or by a stop request, which cuts a long pause short.
                paused.wait_for(lock, stop, std::chrono::duration<double>(options.pauseSeconds), [] { return false; });
            }
        }
        if (!stop.stop_requested() && onEnd) onEnd();
    });
}

void VoiceFileAudioSource::stop() {
    if (!player_.joinable()) return;
    player_.request_stop();
    // A handler may call stop on the player's own thread, which cannot join itself. The loop then
    // ends once that handler returns.
    if (player_.get_id() == std::this_thread::get_id()) {
        player_.detach();
        return;
    }
    player_.join();
}

void VoiceFileAudioSource::waitUntilDone() {
    if (player_.joinable() && player_.get_id() != std::this_thread::get_id()) player_.join();
}

}  // namespace pinloom
