// The process's one live transcriber and the bookkeeping of its standby connection: which input
// session the transcriber was last told to keep a warm connection for, so that the next dictation of
// that session takes it over and a dictation elsewhere discards it first. Releases and cancels are
// chores run one after another off the main loop; a claim waits for every chore queued before it.
// Main loop only, except `MacVoiceLive`, whose members block and run on the connection's queues.
#pragma once

#include "PinloomVoice/live/GeminiLiveTranscriber.h"
#include "platform/MainLoop.h"
#include "platform/Uuid.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pinloom {

class VoiceDictationSession;

namespace platform {
class SerialQueue;
}

// What the connection needs of the transcriber. Members block; any thread but the main loop's.
class MacVoiceLive {
public:
    virtual ~MacVoiceLive() = default;
    // The transcriber a dictation session streams through.
    virtual std::shared_ptr<VoiceLiveTranscriber> transcriber() = 0;
    virtual void discardStandby(const platform::Uuid& document) = 0;
    // Ends the audio and returns the final text, preparing a standby for `preparingNextIn` when one
    // is given; none when the text did not come within the limit.
    virtual std::optional<std::string> finish(const std::optional<platform::Uuid>& preparingNextIn) = 0;
    // Closes the running transcription without a result, keeping a standby for the document.
    virtual void cancel(const std::optional<platform::Uuid>& preparingNextIn) = 0;
};

// `MacVoiceLive` over the live transcriber of the Gemini Live service.
class GeminiLiveLink final : public MacVoiceLive {
public:
    // The longest a finish may wait for the final text, beyond the transcriber's own finalize limit.
    static constexpr double finishTimeoutSeconds = 10;

    explicit GeminiLiveLink(std::shared_ptr<GeminiLiveTranscriber> live);
    std::shared_ptr<VoiceLiveTranscriber> transcriber() override { return live_; }
    void discardStandby(const platform::Uuid& document) override;
    std::optional<std::string> finish(const std::optional<platform::Uuid>& preparingNextIn) override;
    void cancel(const std::optional<platform::Uuid>& preparingNextIn) override;

private:
    std::shared_ptr<GeminiLiveTranscriber> live_;
};

// A piece of deferred work that its owner may call off; checked after every wait.
struct DictationTask {
    bool cancelled = false;
    void cancel() { cancelled = true; }
};

class MacVoiceConnection {
public:
    MacVoiceConnection(platform::MainLoop& loop, std::shared_ptr<MacVoiceLive> live);
    ~MacVoiceConnection();
    MacVoiceConnection(const MacVoiceConnection&) = delete;
    MacVoiceConnection& operator=(const MacVoiceConnection&) = delete;

    MacVoiceLive& live() const { return *live_; }
    const std::shared_ptr<MacVoiceLive>& liveLink() const { return live_; }
    // The input session a standby is expected for; none when none is.
    const std::optional<platform::Uuid>& standbyOwner() const { return standbyOwner_; }
    // Whether a release or cancel chore is queued or running.
    bool hasPendingChore() const { return pendingChores_ > 0; }

    // Drops the standby of `owner`, or whatever standby exists when given none. Returns at once.
    void releaseStandby(const std::optional<platform::Uuid>& owner);
    // Once the queued chores ran (and a standby of another session was discarded), tells the
    // dictation which standby it may take (and that it starts warm when the standby was kept for its
    // own session) and calls `done` on the main loop; nothing happens when `task` was cancelled
    // meanwhile.
    void claimStandby(const std::shared_ptr<VoiceDictationSession>& dictation, const platform::Uuid& sessionID,
                      std::shared_ptr<DictationTask> task, std::function<void()> done);
    // Ends the transcription preparing a standby for `sessionID`; `done` gets the final text (none
    // when it did not come in time) on the main loop. The owner is recorded only when `task` was not
    // cancelled meanwhile; `done` runs either way.
    void finish(const platform::Uuid& sessionID, std::shared_ptr<DictationTask> task,
                std::function<void(std::optional<std::string>)> done);
    // The same without a standby and without touching the owner.
    void finishWithoutStandby(std::shared_ptr<DictationTask> task,
                              std::function<void(std::optional<std::string>)> done);
    // Cancels the live transcription, keeping a standby for `preparingNextIn` or none. Returns at once.
    void cancel(const std::optional<platform::Uuid>& preparingNextIn);

private:
    void queueChore(std::function<void()> chore);

    platform::MainLoop& loop_;
    std::shared_ptr<MacVoiceLive> live_;
    std::optional<platform::Uuid> standbyOwner_;
    int pendingChores_ = 0;
    // Releases, cancels and the claims' discards, in the order they were asked for.
    std::unique_ptr<platform::SerialQueue> chores_;
    // Finishes, which do not wait for the chores.
    std::unique_ptr<platform::SerialQueue> finishes_;
    std::shared_ptr<MacVoiceConnection*> self_;
};

}  // namespace pinloom
