/*
 * Derives the microphone cue from the case the session state holds; idle, finalizing and error
 * give nullopt, which callers must handle.
 */
#include "PinloomVoice/state/VoiceMicrophoneCue.h"

namespace pinloom {

std::optional<VoiceMicrophoneCue> VoiceMicrophoneCue::from(const VoiceSessionState& state) {
    if (state.is<VoiceSessionState::listening>()) return VoiceMicrophoneCue{ready};
    if (state.is<VoiceSessionState::connecting>() || state.is<VoiceSessionState::resuming>() ||
        state.is<VoiceSessionState::buffering>())
        return VoiceMicrophoneCue{waiting};
    return std::nullopt;
}

}  // namespace pinloom
