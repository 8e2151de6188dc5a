// Microphone capture for dictation: the chosen input device (by its UID) or the system default,
// resampled to 16 kHz mono signed 16-bit little-endian PCM and cut into a 640-byte first chunk and
// 3200-byte chunks after it, each with its meter level. The dictation coordinator owns one engine
// for the life of the process; the settings window lists the devices.
#pragma once

#include "PinloomIME/audio/AudioBackend.h"
#include "PinloomIME/audio/MacAudioPCMChunkBuffer.h"
#include "PinloomVoice/state/VoiceSession.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom::audio {

struct MacAudioInputDevice {
    std::string id;  // the device's UID, the value of the voice setting `macInputDeviceUID`
    uint32_t deviceID = 0;
    std::string name;
    bool isSystemDefault = false;
    bool operator==(const MacAudioInputDevice&) const = default;
};

// A start that failed, with `VoiceSessionError::audioCaptureFailed` and the text the user sees.
struct AudioCaptureFailure : std::runtime_error {
    explicit AudioCaptureFailure(std::string message)
        : std::runtime_error(message), error(VoiceSessionError::audioCaptureFailed(std::move(message))) {}
    VoiceSessionError error;
};

class AudioConverter;

class MacAudioCaptureEngine {
public:
    using ChunkHandler = std::function<void(const std::vector<uint8_t>& chunk, float level)>;

    // Over the process's backend (see `defaultBackend`).
    MacAudioCaptureEngine();
    explicit MacAudioCaptureEngine(std::shared_ptr<AudioBackend> backend);
    ~MacAudioCaptureEngine();
    MacAudioCaptureEngine(const MacAudioCaptureEngine&) = delete;
    MacAudioCaptureEngine& operator=(const MacAudioCaptureEngine&) = delete;

    // An empty UID stands for the system default. Throws AudioCaptureFailure. The handler receives
    // the chunks from the backend's thread, and the last shorter one from the caller of `stop`.
    void start(const std::string& deviceUID, ChunkHandler chunkHandler);
    // Hands over the bytes that did not fill a chunk, then stops the input. Idle: nothing happens.
    void stop();
    bool isRunning() const;

    // The connected input devices, the system default first, the others by name.
    static std::vector<MacAudioInputDevice> availableInputDevices();
    static std::vector<MacAudioInputDevice> availableInputDevices(AudioBackend& backend);
    // Whether the process may record from the microphone.
    static bool requestMicrophoneAccess();
    static std::optional<uint32_t> deviceID(const std::string& uid, const std::vector<MacAudioInputDevice>& devices);
    // Device frames per tap callback: 20 ms, at least 1 and at most 2048.
    static uint32_t tapFrames(double sampleRate);

    // The backend of the process: PulseAudio unless replaced (the simulator and tests may play a file).
    static std::shared_ptr<AudioBackend> defaultBackend();
    static void setDefaultBackend(std::shared_ptr<AudioBackend> backend);

private:
    void processInputBuffer(const AudioBuffer& buffer);

    std::shared_ptr<AudioBackend> backend_;
    mutable std::mutex lock_;
    std::unique_ptr<AudioInput> engine_;
    std::shared_ptr<AudioConverter> converter_;
    MacAudioPCMChunkBuffer chunkBuffer_;
    bool isRunning_ = false;
    ChunkHandler chunkHandler_;
    // Tap callbacks handing chunks to a handler right now; the last chunk waits for them.
    int deliveries_ = 0;
    std::condition_variable deliveriesDone_;
};

}  // namespace pinloom::audio
