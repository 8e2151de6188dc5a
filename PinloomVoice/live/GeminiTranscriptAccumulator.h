// Turns the transcript events of one live dictation into the text the user sees. Without pause
// polishing, settled pieces and the model's text are merged and the provisional tail is shown after
// them; with it, the polished version of each finished stretch replaces its raw words and may carry
// out a spoken correction or a spoken "clear all". A plain value owned by the live transcriber;
// characters are user-perceived characters throughout.
#pragma once

#include "PinloomVoice/live/GeminiLiveProtocol.h"
#include "PinloomVoice/state/VoiceSession.h"
#include "PinloomVoice/state/VoiceTranscriptionMode.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom {

struct GeminiTranscriptAccumulator {
    VoiceTranscriptionMode mode = VoiceTranscriptionMode::smart;
    bool polishOnPause = false;
    std::string committedText;
    std::string interimText;
    std::string modelTurnText;
    std::string lastPauseResult;
    std::string awaitingPolish;
    bool crossedTurnBoundary = false;

    GeminiTranscriptAccumulator() = default;
    GeminiTranscriptAccumulator(VoiceTranscriptionMode mode, bool polishOnPause)
        : mode(mode), polishOnPause(polishOnPause && mode == VoiceTranscriptionMode::smart) {}
    bool operator==(const GeminiTranscriptAccumulator&) const = default;

    // Applies one event; the update to show, or none when nothing visible changed.
    std::optional<VoiceTranscriptUpdate> apply(const GeminiLiveServerEvent& event);
    // The present state as an update, never final.
    VoiceTranscriptUpdate currentUpdate() const;
    // The full text of the present state, trimmed of white space and line breaks.
    std::string finalText() const;

    // Where the raw words of a just-finished stretch begin at the end of `existing`, in characters.
    struct Overlap {
        std::size_t start = 0;
        bool replay = false;
        bool operator==(const Overlap&) const = default;
    };

    static std::string appendSegment(std::string_view existing, std::string_view incoming);
    static std::string mergeSmartSegment(std::string_view existing, std::string_view incoming);
    static std::string combine(std::string_view committed, std::string_view interim);
    // The text without white space and sentence punctuation: the key texts are compared by.
    static std::string words(std::string_view text);
    static std::optional<Overlap> pauseOverlap(std::string_view existing, std::string_view incoming,
                                               std::string_view last);
    // Merges the polished text of one pause into committedText; false when the pause is refused.
    bool mergePause(std::string_view text, std::string_view spoken);
};

}  // namespace pinloom
