// A recording played as if it were a microphone: one device whose audio is a file of signed 16-bit
// little-endian samples, delivered in tap-sized buffers from a thread of its own, either in real time
// or as fast as the receiver takes it. The simulator and the tests dictate with it.
#pragma once

#include "PinloomIME/audio/AudioBackend.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace pinloom::audio {

class FileAudioBackend final : public AudioBackend {
public:
    static constexpr uint32_t kDeviceID = 1;

    FileAudioBackend(std::filesystem::path file, AudioFormat format, bool realTime = true);

    std::optional<AudioBackendDeviceList> listDevices() override;
    std::unique_ptr<AudioInput> makeInput() override;
    bool requestAccess() override { return access_; }

    // The device's UID in the device list.
    std::string deviceUID() const;
    // Tests see the refusal paths by denying access.
    void setAccess(bool granted) { access_ = granted; }

private:
    std::filesystem::path file_;
    AudioFormat format_;
    bool realTime_;
    std::atomic<bool> access_{true};
};

}  // namespace pinloom::audio
