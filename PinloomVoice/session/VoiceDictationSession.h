// One dictation, from the moment the user asks to speak until its final text and review are built.
// The session prepares the live configuration (and a socket) off the main thread, hands the caller
// an audio input to fill from the capture thread, forwards every chunk to the transcriber and every
// transcriber event back, watches whether audio really reaches the service, shows the transcript
// with learned corrections and spacing applied, and at the end chooses between the transcript and
// its refinement and builds the `VoiceReview`.
//
// The dictation coordinator drives it on the main loop: every member is called there and every
// callback of the session runs there. Create it with `create` and keep the shared pointer; its
// background work holds it weakly and has no effect once it is gone or stopped.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/feedback/VoiceLearningRecords.h"
#include "PinloomVoice/learning/VoiceVocabulary.h"
#include "PinloomVoice/live/GeminiLiveTranscriber.h"
#include "PinloomVoice/refinement/DictationRefinement.h"
#include "PinloomVoice/review/VoiceReviewRecords.h"
#include "PinloomVoice/session/VoiceAudioSource.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "PinloomVoice/state/VoiceSession.h"
#include "PinloomVoice/state/VoiceTiming.h"
#include "platform/MainLoop.h"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pinloom {

// What the session needs of a dictation's refinement. Called on the main loop only.
class VoiceDictationRefining {
public:
    using Formatted = std::function<std::optional<std::string>()>;
    virtual ~VoiceDictationRefining() = default;
    // Each transcript update while the dictation runs; `formatted` gives the text to send.
    virtual void preview(const VoiceTranscriptUpdate& update, Formatted formatted) = 0;
    // The user stopped; `source` is the latest raw transcript.
    virtual void finish(const std::string& source, const std::function<std::string()>& formatted) = 0;
    // The refined text for the final `text`, or none; `done` runs once on the main loop unless the
    // refinement is cancelled first. `stoppedAt` is a monotonic instant of the session's loop.
    virtual void result(const std::string& text, double stoppedAt,
                        std::function<void(std::optional<std::string>)> done) = 0;
    // Ends all work of the refinement.
    virtual void cancel() = 0;
    virtual VoiceTiming::Refinement metrics() const = 0;
};

class VoiceDictationSession : public std::enable_shared_from_this<VoiceDictationSession> {
public:
    using VocabularyTask = std::shared_future<std::optional<VoiceHotwordCatalog::Vocabulary>>;
    // Sends one refinement request: (text, key, stop) → the model's text; throws on failure.
    using RefineOperation = DictationRefinement::Operation;
    using RefinementFactory =
        std::function<std::shared_ptr<VoiceDictationRefining>(RefineOperation operation, std::string key)>;
    using EventHandler = std::function<void(const VoiceTranscriberEvent&)>;
    using Callback = std::function<void()>;

    // What the session builds on.
    struct Services {
        // Makes the refinement of a dictation in smart mode; by default a `DictationRefinement` on the
        // session's loop.
        RefinementFactory makeRefinement;
    };

    // Audio is fresh while both the last chunk and the last send lie less than this before now.
    static constexpr double freshAudioSeconds = 0.5;
    // How long `waitForAudio` waits for the queued audio to go out: a send that stalls behind a peer
    // that stopped reading must not hold the dictation in finalizing.
    static constexpr double audioDrainTimeoutSeconds = 2.5;
    static constexpr double progressDelaySeconds = 0.12;

    static std::shared_ptr<VoiceDictationSession> create(platform::MainLoop& loop, VoiceSettings settings,
                                                         SharedStorageLocations locations,
                                                         std::optional<VocabularyTask> localVocabulary,
                                                         double startedAt, Services services = {});
    ~VoiceDictationSession();
    VoiceDictationSession(const VoiceDictationSession&) = delete;
    VoiceDictationSession& operator=(const VoiceDictationSession&) = delete;

    const VoiceSettings& settings() const { return settings_; }
    const std::string& previewText() const { return previewText_; }
    const SharedStorageLocations& locations() const { return locations_; }
    bool previewIsSettled() const { return previewIsSettled_; }
    const std::string& previewSource() const { return previewSource_; }
    const VoiceTiming& timing() const { return timing_; }
    bool resolved() const { return resolved_; }
    std::optional<double> stopUptime() const { return stopUptime_; }
    bool hasRefinement() const { return refinement_ != nullptr; }

    std::optional<VoiceSocketPreparing::Document> standbyDocument;
    std::string context;
    std::string recentContext;
    Callback onStreamStalled;
    bool warmStart() const { return timing_.warm; }
    void setWarmStart(bool warm) { timing_.warm = warm; }

    // Starts building the configuration and, for a key that is not blank, opening a socket, so that
    // a later `startStreaming` with the same key and transcriber starts at once.
    void prepareStreaming(const std::string& apiKey, std::shared_ptr<VoiceLiveTranscriber> transcriber);
    // A configuration for the key, built off the main loop.
    std::shared_future<GeminiLiveSessionConfig> configuration(const std::string& apiKey);

    // Starts the dictation: returns the audio input to fill. Events reach `onEvent` in order, after
    // the session noted its own timings; `onEnd` runs once when the event stream ends, unless the
    // session was stopped.
    std::shared_ptr<VoiceAudioInput> startStreaming(const std::string& apiKey,
                                                    std::shared_ptr<VoiceLiveTranscriber> transcriber,
                                                    RefineOperation refine, EventHandler onEvent, Callback onEnd);

    // A chunk came from the microphone with this meter level (0...1).
    void capturedAudio(float level);
    // The latest level while audio both comes from the microphone and reaches the service, else none.
    std::optional<float> readyLevel() const;
    void markReady();
    // The text to show for the update; none when it did not change.
    std::optional<std::string> updatePreview(const VoiceTranscriptUpdate& update);
    // The formatted text of a raw transcript.
    std::string textToCommit(const std::string& raw);

    // The user stopped.
    void markFinish();
    // Runs `done(drained)` on the main loop once every chunk of the finished audio input was handed to
    // the transcriber (true), or after audioDrainTimeoutSeconds without that (false).
    void waitForAudio(std::function<void(bool drained)> done);
    // Calls `redraw` at once when an unsettled preview is showing, else once shortly after the last
    // audio went out.
    void showFinalizationProgress(Callback redraw);
    // The review of the finished dictation, or none when it was resolved, stopped or its refinement
    // replaced meanwhile. `done` runs once, on the main loop (at once when nothing is awaited).
    void finishReview(const std::string& transcript, std::function<void(std::optional<VoiceReview>)> done);
    // The review of a raw transcript without refinement.
    VoiceReview review(const std::string& transcript);
    // The dictation broke off: the review of what was shown, or none when nothing was or the
    // dictation was already resolved.
    std::optional<VoiceReview> interrupted();
    // Cancels every task of the session; no callback of it runs afterwards.
    void stopStreaming();

    struct Preparation;
    struct Task;
    struct ConfigTask;

private:
    VoiceDictationSession(platform::MainLoop& loop, VoiceSettings settings, SharedStorageLocations locations,
                          std::optional<VocabularyTask> localVocabulary, double startedAt, Services services);

    double now() const { return loop_.now(); }
    std::int64_t elapsedMS() const;
    bool audioIsFresh() const;
    std::shared_ptr<ConfigTask> makeConfiguration(const std::string& apiKey);
    std::shared_ptr<Preparation> makePreparation(const std::string& apiKey,
                                                 std::shared_ptr<VoiceLiveTranscriber> transcriber);
    void startEventReader(std::shared_ptr<VoiceTranscriberEventStream> events,
                          std::shared_ptr<VoiceLiveTranscriber> transcriber, EventHandler onEvent, Callback onEnd);
    void handleEvent(const VoiceTranscriberEvent& event, std::optional<bool> claimedReadySession);
    void startedStreamingAudio();
    void audioSenderEnded();
    void whenAudioSent(std::function<void(bool)> done);
    std::string format(const std::string& text);
    const std::vector<VoiceCorrectionRule>& rules();
    VoiceReview makeReview(const std::string& transcript, const std::string& original,
                           const std::optional<std::string>& edited);
    void recordTiming(const platform::Uuid& id);

    platform::MainLoop& loop_;
    VoiceSettings settings_;
    std::string previewText_;
    SharedStorageLocations locations_;
    std::optional<std::pair<std::string, std::string>> formattedPause_;  // raw, text
    bool previewIsSettled_ = false;
    std::string previewSource_;
    std::shared_ptr<VoiceDictationRefining> refinement_;
    double started_;
    std::optional<double> finishing_;
    std::optional<double> stopUptime_;
    VoiceTiming timing_;
    bool resolved_ = false;
    bool stopped_ = false;
    std::optional<std::vector<VoiceCorrectionRule>> correctionRules_;
    std::unique_ptr<Task> audioSender_;
    std::unique_ptr<Task> eventReader_;
    platform::MainLoop::Handle progressTask_;
    std::shared_ptr<bool> progressCancelled_;
    std::optional<std::pair<float, double>> lastFrame_;  // level, time
    std::optional<double> lastWrite_;
    platform::MainLoop::Handle streamMonitor_;
    std::optional<VocabularyTask> localVocabulary_;
    std::shared_ptr<Preparation> preparation_;
    Services services_;

    bool audioSenderRunning_ = false;
    std::vector<std::function<void(bool)>> audioWaiters_;
};

}  // namespace pinloom
