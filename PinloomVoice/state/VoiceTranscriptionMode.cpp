/*
 * Maps each transcription mode to its stored string and its Chinese labels, and parses the stored
 * string back.
 */
#include "PinloomVoice/state/VoiceTranscriptionMode.h"

namespace pinloom {

std::string_view rawValue(VoiceTranscriptionMode mode) {
    return mode == VoiceTranscriptionMode::smart ? "SMART" : "VERBATIM";
}

// Only the exact upper-case spellings match: "smart" or an empty string gives nullopt, so the
// caller has to choose a fallback.
std::optional<VoiceTranscriptionMode> voiceTranscriptionMode(std::string_view raw) {
    if (raw == "SMART") return VoiceTranscriptionMode::smart;
    if (raw == "VERBATIM") return VoiceTranscriptionMode::verbatim;
    return std::nullopt;
}

std::string_view displayName(VoiceTranscriptionMode mode) {
    return mode == VoiceTranscriptionMode::smart ? "智能顺滑（去口癖/自动标点）" : "原样逐字";
}

std::string_view shortBadge(VoiceTranscriptionMode mode) {
    return mode == VoiceTranscriptionMode::smart ? "智能" : "逐字";
}

}  // namespace pinloom
