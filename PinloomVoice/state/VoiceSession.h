// The shared vocabulary of dictation: the state the front end shows, the errors a dictation can
// end with, one transcript update and one captured audio chunk. Plain values, no input or output.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pinloom {

// Audio is PCM in this format everywhere in the voice features: signed 16-bit little-endian, mono,
// 16 kHz.
namespace VoiceAudioFormat {
inline constexpr double sampleRate = 16000.0;
inline constexpr int channels = 1;
inline constexpr int bitsPerSample = 16;
inline constexpr int bytesPerSample = 2;
inline constexpr int preferredChunkBytes = 3200;  // 100 ms
inline constexpr const char* mimeType = "audio/pcm;rate=16000";
}  // namespace VoiceAudioFormat

struct VoiceAudioChunk {
    std::vector<std::uint8_t> pcmData;
    float rmsLevel = 0;
    bool operator==(const VoiceAudioChunk&) const = default;
};

struct VoiceTranscriptUpdate {
    std::string committedText;
    std::string interimText;
    std::string fullText;
    bool isFinal = false;
    bool operator==(const VoiceTranscriptUpdate&) const = default;
};

// The state of a dictation as the front end shows it.
struct VoiceSessionState {
    struct listening {
        float level = 0;
        // A NaN level is equal to nothing, as float comparison gives.
        bool operator==(const listening& other) const { return level == other.level; }
    };
    struct error {
        std::string message;
        bool operator==(const error&) const = default;
    };
    struct idle {
        bool operator==(const idle&) const = default;
    };
    struct connecting {
        bool operator==(const connecting&) const = default;
    };
    struct resuming {
        bool operator==(const resuming&) const = default;
    };
    struct buffering {
        bool operator==(const buffering&) const = default;
    };
    struct finalizing {
        bool operator==(const finalizing&) const = default;
    };
    using Value = std::variant<listening, error, idle, connecting, resuming, buffering, finalizing>;

    Value value = idle{};

    VoiceSessionState() = default;
    template <typename Case>
    requires std::is_constructible_v<Value, Case> VoiceSessionState(Case c) : value(std::move(c)) {}

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    // Listening, connecting, resuming, buffering and finalizing.
    bool isActive() const;
    bool operator==(const VoiceSessionState&) const = default;
};

// An error a dictation ends with, carrying the text the user sees.
struct VoiceSessionError {
    enum class Case {
        audioCaptureFailed,
        connectionFailed,
        serverError,
        missingAPIKey,
        openAccessRequired,
        microphonePermissionDenied,
        sessionTimeout,
        cancelled,
    };
    Case kind = Case::cancelled;
    std::string payload;  // only for the first three cases

    static VoiceSessionError audioCaptureFailed(std::string detail) {
        return {Case::audioCaptureFailed, std::move(detail)};
    }
    static VoiceSessionError connectionFailed(std::string detail) {
        return {Case::connectionFailed, std::move(detail)};
    }
    static VoiceSessionError serverError(std::string detail) { return {Case::serverError, std::move(detail)}; }
    static VoiceSessionError of(Case kind) { return {kind, {}}; }

    std::string errorDescription() const;
    // Cases without a payload compare equal whatever text they were built with.
    bool operator==(const VoiceSessionError& other) const;
};

namespace VoicePCMUtilities {
// Clamps to [-1, 1) (NaN and anything not below 1 give 32767), scales by 32767 and rounds halves
// away from zero; two bytes per sample, low byte first.
std::vector<std::uint8_t> float32ToInt16LE(const std::vector<float>& samples);
// The meter level in [0, 1]: linear in decibels between -50 dBFS and -8 dBFS.
float normalizedLevel(const std::vector<std::uint8_t>& pcm16LE);
// Every sample within [-63, 63]; empty bytes are near-silent, an odd count is not.
bool isNearSilent(const std::vector<std::uint8_t>& pcm16LE);
}  // namespace VoicePCMUtilities

}  // namespace pinloom
