// Everything that travels on the live speech WebSocket during a dictation: the opening request, the
// setup message, the client frames and the reading of one server message into events. Pure
// functions of their arguments, callable from any thread; no input or output happens here.
#pragma once

#include "PinloomVoice/live/VoiceWebSocket.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "PinloomVoice/state/VoiceTranscriptionMode.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pinloom {

// One thing the service said.
struct GeminiLiveServerEvent {
    struct interimTranscript {
        std::string text;
        bool operator==(const interimTranscript&) const = default;
    };
    struct finalTranscript {
        std::string text;
        bool finished = false;
        bool operator==(const finalTranscript&) const = default;
    };
    struct modelText {
        std::string text;
        bool operator==(const modelText&) const = default;
    };
    struct goAway {
        std::optional<std::string> timeLeft;
        bool operator==(const goAway&) const = default;
    };
    struct error {
        std::optional<std::int64_t> code;
        std::string message;
        bool operator==(const error&) const = default;
    };
    struct setupComplete {
        bool operator==(const setupComplete&) const = default;
    };
    struct turnComplete {
        bool operator==(const turnComplete&) const = default;
    };
    struct interrupted {
        bool operator==(const interrupted&) const = default;
    };
    struct ignored {
        bool operator==(const ignored&) const = default;
    };
    using Value = std::variant<interimTranscript, finalTranscript, modelText, goAway, error, setupComplete,
                               turnComplete, interrupted, ignored>;

    Value value = ignored{};

    GeminiLiveServerEvent() = default;
    template <typename Case>
    requires std::is_constructible_v<Value, Case> GeminiLiveServerEvent(Case c) : value(std::move(c)) {}

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    bool operator==(const GeminiLiveServerEvent&) const = default;
};

namespace GeminiLiveProtocol {

inline constexpr std::string_view modelID = "gemini-transcribe-live-1";
inline constexpr std::string_view modelResourceName = "models/gemini-transcribe-live-1";
inline constexpr std::string_view endpointPath =
    "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";
inline constexpr std::string_view audioMimeType = "audio/pcm;rate=16000";
inline constexpr std::string_view keyHeader = "x-goog-api-key";
inline constexpr double requestTimeoutSeconds = 20;
// The vocabulary the service accepts in one setup; longer lists are cut, not refused.
inline constexpr std::size_t maxCustomVocabulary = 1000;

// The host of the speech service, fixed when the program is built.
std::string_view serviceHost();
// "wss://" + the host + the path; no query, no fragment. The key is never part of it.
const std::string& endpointURL();

// The request that opens the socket: the endpoint, 20 s for the opening handshake and exactly one
// header, the key trimmed of white space and line breaks.
VoiceWebSocketRequest makeWebSocketRequest(std::string_view apiKey);

// The one setup message of a connection: compact JSON with keys in ascending order. Throws the JSON
// writer's error for text it refuses (not UTF-8), or VoiceSessionError::connectionFailed.
std::string encodeSetupMessage(VoiceTranscriptionMode mode, VoiceLanguageHint languageHint,
                               const std::vector<std::string>& customVocabulary, bool polishOnPause);

const std::string& encodeActivityStart();
const std::string& encodeActivityEnd();
const std::string& encodeAudioStreamEnd();
// One chunk of PCM as an audio frame, the bytes in padded standard Base64.
std::string encodeAudioChunk(std::span<const std::uint8_t> pcm);

// The events of one received message, never empty: [ignored] for anything unreadable or unknown.
std::vector<GeminiLiveServerEvent> decodeServerEvents(std::span<const std::uint8_t> bytes, bool polishOnPause);

}  // namespace GeminiLiveProtocol
}  // namespace pinloom
