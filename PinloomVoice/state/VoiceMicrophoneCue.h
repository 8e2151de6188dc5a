// Whether speaking makes sense yet, as the dictation panel's microphone symbol shows it.
#pragma once

#include <optional>
#include <string_view>

#include "PinloomVoice/state/VoiceSession.h"

namespace pinloom {

struct VoiceMicrophoneCue {
    enum Case { waiting, ready };
    Case value = waiting;

    // Ready while listening (whatever the level); waiting while connecting, resuming or buffering;
    // no cue otherwise.
    static std::optional<VoiceMicrophoneCue> from(const VoiceSessionState& state);

    std::string_view symbol() const { return value == ready ? "mic.fill" : "mic.slash.fill"; }
    std::string_view title() const { return value == ready ? "可以说话了" : "准备中"; }
    std::string_view announcement() const { return value == ready ? "可以说话了" : "听写准备中"; }
    bool operator==(const VoiceMicrophoneCue&) const = default;
};

}  // namespace pinloom
