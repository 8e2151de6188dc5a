// The audio system behind microphone capture, as a small interface: the devices with their input
// channels and the default input, and one input per capture that opens a device, reports its format
// and calls a tap with interleaved float buffers from its own thread. The PulseAudio backend is the
// desktop's; the file backend plays a recording for tests and demonstrations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom::audio {

struct AudioFormat {
    double sampleRate = 0;
    uint32_t channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

// One tap callback's audio: `frames` frames of `format.channels` interleaved samples in [-1, 1].
struct AudioBuffer {
    const float* samples = nullptr;
    uint32_t frames = 0;
    AudioFormat format;
};

// A device as the audio system reports it; a property it could not read is absent.
struct AudioBackendDevice {
    uint32_t deviceID = 0;
    std::optional<std::string> uid;
    std::optional<std::string> name;
    std::optional<uint32_t> inputChannels;
    bool operator==(const AudioBackendDevice&) const = default;
};

struct AudioBackendDeviceList {
    std::vector<AudioBackendDevice> devices;
    // Absent when the default input could not be read.
    std::optional<uint32_t> defaultInputDeviceID;
};

// Thrown by `AudioInput::start` with the audio system's own description of the failure.
struct AudioBackendError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One capture's input; made idle, used from one thread (the caller of start and stop) except for the
// tap, which runs on the backend's thread.
class AudioInput {
public:
    using Tap = std::function<void(const AudioBuffer&)>;
    virtual ~AudioInput() = default;
    // Picks a device other than the default input; 0 on success, else the audio system's status.
    virtual int setCurrentDevice(uint32_t deviceID) = 0;
    // The format of the chosen (or default) device; a rate of 0 or no channels when there is none.
    virtual AudioFormat inputFormat() = 0;
    // The tap asks for buffers of about `frames` frames; installed before `start`.
    virtual void installTap(uint32_t frames, Tap tap) = 0;
    // Throws AudioBackendError.
    virtual void start() = 0;
    // Removes the tap and stops; once it returns the tap is not called again. Idempotent.
    virtual void stop() = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Absent when the audio system cannot be asked.
    virtual std::optional<AudioBackendDeviceList> listDevices() = 0;
    virtual std::unique_ptr<AudioInput> makeInput() = 0;
    // Whether the process may record; asks the user only when that has never been decided.
    virtual bool requestAccess() = 0;
};

}  // namespace pinloom::audio
