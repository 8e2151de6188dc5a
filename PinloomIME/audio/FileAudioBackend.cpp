/*
 * Plays a raw sample file through the AudioInput interface. The backend only describes its one
 * device and makes inputs; each input opens the file in start() and reads it from the beginning on
 * its own thread. That thread converts a block, hands it to the tap and, in real time, sleeps
 * until the block's audio would have ended. It ends with the file, or earlier when stop() sets the
 * flag.
 */
#include "PinloomIME/audio/FileAudioBackend.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace pinloom::audio {

namespace {

class FileInput final : public AudioInput {
public:
    FileInput(std::filesystem::path file, AudioFormat format, bool realTime)
        : file_(std::move(file)), format_(format), realTime_(realTime) {}
    ~FileInput() override { stop(); }

    int setCurrentDevice(uint32_t deviceID) override { return deviceID == FileAudioBackend::kDeviceID ? 0 : -1; }
    AudioFormat inputFormat() override { return format_; }
    void installTap(uint32_t frames, Tap tap) override {
        frames_ = frames;
        tap_ = std::move(tap);
    }

    void start() override {
        // Opened on the caller's thread so that a missing file is thrown from start(); the stream
        // then moves into the thread's closure and lives as long as playback.
        auto stream = std::make_unique<std::ifstream>(file_, std::ios::binary);
        if (!*stream) throw AudioBackendError("无法打开录音文件：" + file_.filename().string());
        stopping_ = false;
        thread_ = std::thread([this, stream = std::move(stream)] { play(*stream); });
    }

    void stop() override {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The join guarantees that the tap isn't called after stop() returns. It is needed after
        // the file has ended too, since a finished thread stays joinable and destroying it
        // unjoined ends the program.
        if (thread_.joinable()) thread_.join();
    }

private:
    void play(std::ifstream& stream) {
        uint32_t channels = format_.channels;
        std::vector<char> raw(size_t(frames_) * channels * 2);
        std::vector<float> samples(size_t(frames_) * channels);
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            stream.read(raw.data(), std::streamsize(raw.size()));
            // A short last read still counts through gcount(), and a partial frame is dropped:
            // with two channels, 10 remaining bytes give 2 frames.
            size_t frames = size_t(stream.gcount()) / (2 * channels);
            if (frames == 0) return;
            for (size_t i = 0; i < frames * channels; ++i) {
                // Low byte first; the uint8_t casts prevent sign extension. Bytes 00 80 become
                // -32768 and so -1.0.
                auto value = int16_t(uint16_t(uint8_t(raw[2 * i])) | uint16_t(uint16_t(uint8_t(raw[2 * i + 1])) << 8));
                samples[i] = float(value) / 32768.0f;
            }
            {
                std::unique_lock guard(lock_);
                if (stopping_) return;
            }
            tap_(AudioBuffer{samples.data(), uint32_t(frames), format_});
            if (realTime_) {
                // The deadline advances from the previous one, not from now, so time spent in the
                // tap doesn't add up as drift. 960 frames at 48000 Hz add 20000 microseconds.
                next += std::chrono::microseconds(int64_t(double(frames) * 1e6 / format_.sampleRate));
                std::unique_lock guard(lock_);
                if (wake_.wait_until(guard, next, [&] { return stopping_; })) return;
            }
        }
    }

    std::filesystem::path file_;
    AudioFormat format_;
    bool realTime_;
    uint32_t frames_ = 1;
    Tap tap_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

}  // namespace

FileAudioBackend::FileAudioBackend(std::filesystem::path file, AudioFormat format, bool realTime)
    : file_(std::move(file)), format_(format), realTime_(realTime) {}

std::string FileAudioBackend::deviceUID() const { return "file:" + file_.filename().string(); }

std::optional<AudioBackendDeviceList> FileAudioBackend::listDevices() {
    AudioBackendDeviceList list;
    list.devices.push_back({kDeviceID, deviceUID(), file_.filename().string(), format_.channels});
    list.defaultInputDeviceID = kDeviceID;
    return list;
}

std::unique_ptr<AudioInput> FileAudioBackend::makeInput() {
    return std::make_unique<FileInput>(file_, format_, realTime_);
}

}  // namespace pinloom::audio
