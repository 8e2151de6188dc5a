// Real-time dictation against the live speech service. The transcriber owns at most one connection:
// the running dictation, or a standby opened ahead of time for the next dictation in one document so
// that it starts without a handshake. Audio chunks become frames, server frames become transcript
// events, and every dictation ends with exactly one final event (none when cancelled).
//
// Its state lives on its own serial queue: every member may be called from any thread except that
// queue; network completions and timers hop onto it and check the connection's generation, so work
// of an old connection has no effect. The input method keeps one transcriber for its lifetime.
#pragma once

#include "PinloomVoice/live/GeminiTranscriptAccumulator.h"
#include "PinloomVoice/live/VoiceWebSocket.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "PinloomVoice/state/VoiceSession.h"
#include "PinloomVoice/state/VoiceTranscriptionMode.h"
#include "platform/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace pinloom {

namespace platform {
class SerialQueue;
}

// One live dictation's configuration. `polishOnPause` holds only in `smart` mode.
struct GeminiLiveSessionConfig {
    std::string apiKey;
    VoiceTranscriptionMode mode = VoiceTranscriptionMode::smart;
    VoiceLanguageHint languageHint = VoiceLanguageHint::auto_;
    std::vector<std::string> customVocabulary;
    bool polishOnPause = false;
    double setupTimeoutSeconds = 8.0;
    double finalizeTimeoutSeconds = 2.5;

    GeminiLiveSessionConfig() = default;
    GeminiLiveSessionConfig(std::string apiKey, VoiceTranscriptionMode mode, VoiceLanguageHint languageHint,
                            std::vector<std::string> customVocabulary, bool polishOnPause, double setupTimeoutSeconds,
                            double finalizeTimeoutSeconds)
        : apiKey(std::move(apiKey)),
          mode(mode),
          languageHint(languageHint),
          customVocabulary(std::move(customVocabulary)),
          polishOnPause(polishOnPause && mode == VoiceTranscriptionMode::smart),
          setupTimeoutSeconds(setupTimeoutSeconds),
          finalizeTimeoutSeconds(finalizeTimeoutSeconds) {}
    bool operator==(const GeminiLiveSessionConfig&) const = default;
};
// Prints the configuration without the key.
std::ostream& operator<<(std::ostream& out, const GeminiLiveSessionConfig& config);

// What a dictation's event stream carries.
struct VoiceTranscriberEvent {
    struct transcript {
        VoiceTranscriptUpdate update;
        bool operator==(const transcript&) const = default;
    };
    struct completed {
        std::string text;
        bool operator==(const completed&) const = default;
    };
    struct failed {
        VoiceSessionError error;
        bool operator==(const failed&) const = default;
    };
    struct connected {
        bool operator==(const connected&) const = default;
    };
    struct audioStreaming {
        bool operator==(const audioStreaming&) const = default;
    };
    using Value = std::variant<transcript, completed, failed, connected, audioStreaming>;

    Value value = connected{};

    VoiceTranscriberEvent() = default;
    template <typename Case>
    requires std::is_constructible_v<Value, Case> VoiceTranscriberEvent(Case c) : value(std::move(c)) {}
    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
    bool operator==(const VoiceTranscriberEvent&) const = default;
};

// The events of one dictation, kept until read. Thread-safe.
class VoiceTranscriberEventStream {
public:
    // The next event; none once the stream has ended and every event was read, or after the wait.
    std::optional<VoiceTranscriberEvent> next(double timeoutSeconds = std::numeric_limits<double>::infinity());
    // True once the stream has ended and every event was read.
    bool isFinished() const;

    void yield(VoiceTranscriberEvent event);
    void finish();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<VoiceTranscriberEvent> events_;
    bool finished_ = false;
};

// Judges whether a dictation held speech, so that a dictation of silence can end at once (the
// on-device detector, or a stand-in in tests).
class LiveVoiceActivity {
public:
    virtual ~LiveVoiceActivity() = default;
    virtual void observe(const std::vector<std::uint8_t>& pcm) = 0;
    virtual bool needsFinalTranscript() = 0;
};
using LiveVoiceActivityFactory = std::function<std::unique_ptr<LiveVoiceActivity>()>;

// What a dictation session needs of a live transcriber.
class VoiceLiveTranscriber {
public:
    virtual ~VoiceLiveTranscriber() = default;
    virtual std::shared_ptr<VoiceTranscriberEventStream> start(const GeminiLiveSessionConfig& config) = 0;
    virtual std::future<void> sendAudio(std::vector<std::uint8_t> pcm) = 0;
    virtual std::future<std::string> finish() = 0;
    virtual std::future<void> cancel() = 0;
};

// A transcriber that can also open sockets ahead of time and take over a standby.
class VoiceSocketPreparing : public VoiceLiveTranscriber {
public:
    using Document = std::string;  // the identifier of a text document
    virtual std::shared_ptr<VoiceWebSocketConnection> prepareSocket(const std::string& apiKey,
                                                                    std::optional<Document> document) = 0;
    virtual std::shared_ptr<VoiceTranscriberEventStream> start(const GeminiLiveSessionConfig& config,
                                                               std::shared_ptr<VoiceWebSocketConnection> socket,
                                                               std::optional<Document> document) = 0;
    using VoiceLiveTranscriber::start;
};

class GeminiLiveTranscriber final : public VoiceSocketPreparing {
public:
    // Audio queued before the setup acknowledgement may not exceed this (10 s).
    static constexpr std::int64_t maxPendingAudioBytes = 320'000;
    static constexpr double standbyLifetimeSeconds = 60;

    // Without a detector factory each dictation gets the on-device voice-activity detector. Timers run
    // on `clock`.
    explicit GeminiLiveTranscriber(std::shared_ptr<VoiceWebSocketTransport> transport,
                                   LiveVoiceActivityFactory voiceActivity = {},
                                   std::shared_ptr<platform::Clock> clock = platform::Clock::shared());
    // Cancels the timers and the receive loop and closes the connection with 1001.
    ~GeminiLiveTranscriber() override;
    GeminiLiveTranscriber(const GeminiLiveTranscriber&) = delete;
    GeminiLiveTranscriber& operator=(const GeminiLiveTranscriber&) = delete;

    // A new socket for the key, or none when a live standby for this document and key exists.
    std::shared_ptr<VoiceWebSocketConnection> prepareSocket(const std::string& apiKey,
                                                            std::optional<Document> document) override;
    std::shared_ptr<VoiceTranscriberEventStream> start(const GeminiLiveSessionConfig& config) override;
    std::shared_ptr<VoiceTranscriberEventStream> start(const GeminiLiveSessionConfig& config,
                                                       std::shared_ptr<VoiceWebSocketConnection> socket,
                                                       std::optional<Document> document) override;
    // Opens a standby for the next dictation in `document`, lasting at most 60 s.
    void prepareNext(const GeminiLiveSessionConfig& config, const Document& document, double lifetimeSeconds);
    void discardStandby(const Document& document);

    // Ready once the chunk was sent, queued or refused.
    std::future<void> sendAudio(std::vector<std::uint8_t> pcm) override;
    // Whether the running dictation took over a standby already acknowledged by the service.
    bool claimedReadySession();
    // Ends the dictation; the final text (empty when no dictation ran).
    std::future<std::string> finish() override;
    std::future<std::string> finish(const Document& preparingNextIn);
    // Ends the dictation without a final event.
    std::future<void> cancel() override;
    void cancel(const Document& preparingNextIn);

    // Opens a connection, sends the setup and waits for the acknowledgement: none on success, else
    // the error to show.
    static std::optional<VoiceSessionError> testConnection(const std::string& apiKey,
                                                           std::shared_ptr<VoiceWebSocketTransport> transport,
                                                           double timeoutSeconds);

    // The text shown for a failed connection.
    static std::string friendlyNetworkMessage(const VoiceTransportError& error);

    class State;

private:
    std::unique_ptr<State> state_;
    std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace pinloom
