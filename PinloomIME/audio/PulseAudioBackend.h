// The desktop's sound server (PulseAudio, or PipeWire speaking its protocol) as the capture backend.
// Devices are the server's sources other than the monitors of its outputs: the UID is the source's
// name, the identifier its index, the name its description. Every wait on the server has a limit.
#pragma once

#include "PinloomIME/audio/AudioBackend.h"

#include <chrono>
#include <optional>
#include <string>

namespace pinloom::audio {

class PulseAudioBackend final : public AudioBackend {
public:
    // `server` is a server address as libpulse takes it; absent: the session's own server.
    explicit PulseAudioBackend(std::optional<std::string> server = std::nullopt,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));

    std::optional<AudioBackendDeviceList> listDevices() override;
    std::unique_ptr<AudioInput> makeInput() override;
    // The sound server has no recording permission of its own: access reads as granted.
    bool requestAccess() override { return true; }

private:
    std::optional<std::string> server_;
    std::chrono::milliseconds timeout_;
};

}  // namespace pinloom::audio
