// How the live service transcribes a dictation, as the voice settings choose it.
#pragma once

#include <optional>
#include <string_view>

namespace pinloom {

enum class VoiceTranscriptionMode { smart, verbatim };
// In declaration order, as the settings window lists them.
inline constexpr VoiceTranscriptionMode allVoiceTranscriptionModes[] = {VoiceTranscriptionMode::smart,
                                                                        VoiceTranscriptionMode::verbatim};

// "SMART" / "VERBATIM": what the settings' JSON holds.
std::string_view rawValue(VoiceTranscriptionMode mode);
std::optional<VoiceTranscriptionMode> voiceTranscriptionMode(std::string_view raw);
std::string_view displayName(VoiceTranscriptionMode mode);
// The dictation panel's mode badge.
std::string_view shortBadge(VoiceTranscriptionMode mode);

}  // namespace pinloom
