/*
 * Runs one dictation from queued audio to a finished review. A sender thread waits for the
 * configuration and socket, then feeds chunks to the transcriber; a reader thread takes the
 * transcriber's events. Both hold the session weakly and change its state only by posting to the
 * main loop, where the other methods belong too. Transcript updates pass through updatePreview,
 * markFinish fixes the moment of stopping, and finishReview or review builds the result. The first
 * outcome sets resolved_, after which the timing is closed; stopStreaming tears everything down.
 */
#include "PinloomVoice/session/VoiceDictationSession.h"

#include "PinloomVoice/correction/VoiceCorrection.h"
#include "PinloomVoice/review/VoiceReviewStore.h"
#include "PinloomVoice/text/TextSpacingFormatter.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("dictation");
    return log;
}

// Whole milliseconds of a duration in seconds, truncated.
std::int64_t milliseconds(double seconds) {
    // Written as a negation so that NaN gives 0 as well as zero and negative durations.
    if (!(seconds > 0)) return 0;
    // The small addend keeps rounding errors from costing a millisecond: a product of
    // 288.99999999999997 still gives 289.
    return static_cast<std::int64_t>(std::floor(seconds * 1000.0 + 1e-6));
}

// Waits for a future while checking `stop`; false when stopped first.
template <typename Future>
bool waitReady(const Future& future, const std::stop_token& stop) {
    // A standard future cannot wait on a stop token, hence the polling every 10 ms. A future that
    // is ready at once gives true even after a stop, so callers that care check the token again. A
    // deferred future would never become ready here.
    while (future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (stop.stop_requested()) return false;
    }
    return true;
}

template <typename Future>
bool waitReady(const Future& future, const std::atomic<bool>& cancelled) {
    while (future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (cancelled.load()) return false;
    }
    return true;
}

// The dictation's refinement through the text service.
class ServiceRefinement final : public VoiceDictationRefining {
public:
    ServiceRefinement(platform::MainLoop& loop, DictationRefinement::Operation operation, std::string key)
        : refinement_(loop, std::move(operation), std::move(key)) {}
    void preview(const VoiceTranscriptUpdate& update, Formatted formatted) override {
        refinement_.preview(update, std::move(formatted));
    }
    void finish(const std::string& source, const std::function<std::string()>& formatted) override {
        refinement_.finish(source, formatted);
    }
    void result(const std::string& text, double stoppedAt,
                std::function<void(std::optional<std::string>)> done) override {
        refinement_.result(text, stoppedAt, std::move(done));
    }
    void cancel() override { refinement_.cancel(); }
    VoiceTiming::Refinement metrics() const override { return refinement_.metrics(); }

private:
    DictationRefinement refinement_;
};

}  // namespace

// A background thread of the session; work it posts to the main loop checks its token first, so a
// cancelled task has no effect even when its posts are still queued.
struct VoiceDictationSession::Task {
    std::jthread thread;
    std::stop_token token() const { return thread.get_stop_token(); }
    void cancel() {
        if (!thread.joinable()) return;
        thread.request_stop();
        // A thread cannot join itself, so a cancel that runs on the task's own thread lets it go
        // and relies on the stop request to end it.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            // Blocks the caller until the thread has returned, so code run by a task must look at
            // its token often. The waits in this file do so every 10 ms for futures and every 50
            // ms for events.
            thread.join();
        }
    }
    ~Task() { cancel(); }
};

struct VoiceDictationSession::ConfigTask {
    std::shared_future<GeminiLiveSessionConfig> result;
    // Shared with the running build, which has no stop token; setting it ends the build's wait for
    // the vocabulary.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// Work started ahead of streaming: the configuration and possibly a socket. Releasing it stops the
// configuration and closes a socket nobody took over.
struct VoiceDictationSession::Preparation {
    using Connection = std::shared_ptr<VoiceWebSocketConnection>;
    std::string key;
    std::shared_ptr<VoiceLiveTranscriber> source;
    std::string context;
    std::string recent;
    std::shared_ptr<ConfigTask> config;
    // Absent when the transcriber cannot prepare a socket, when the key is blank, or once the
    // sender has taken the socket over.
    std::optional<std::shared_future<Connection>> socket;
    std::shared_ptr<std::atomic<bool>> socketCancelled = std::make_shared<std::atomic<bool>>(false);

    ~Preparation() {
        // The last reference to a std::async result waits for its task when released, so the flag
        // has to be set before the members are destroyed.
        if (config) config->cancelled->store(true);
        if (!socket) return;
        socketCancelled->store(true);
        // The socket may still be opening; close what comes out without holding up the main loop.
        std::thread([socket = std::move(*socket)] {
            if (auto connection = socket.get()) connection->close(1001, std::nullopt);
        }).detach();
    }
};

std::shared_ptr<VoiceDictationSession> VoiceDictationSession::create(platform::MainLoop& loop, VoiceSettings settings,
                                                                     SharedStorageLocations locations,
                                                                     std::optional<VocabularyTask> localVocabulary,
                                                                     double startedAt, Services services) {
    // The session hands out weak_from_this everywhere, which gives an empty pointer unless a
    // shared_ptr owns the object.
    return std::shared_ptr<VoiceDictationSession>(new VoiceDictationSession(
        loop, std::move(settings), std::move(locations), std::move(localVocabulary), startedAt, std::move(services)));
}

VoiceDictationSession::VoiceDictationSession(platform::MainLoop& loop, VoiceSettings settings,
                                             SharedStorageLocations locations,
                                             std::optional<VocabularyTask> localVocabulary, double startedAt,
                                             Services services)
    : loop_(loop),
      settings_(std::move(settings)),
      locations_(std::move(locations)),
      started_(startedAt),
      localVocabulary_(std::move(localVocabulary)),
      services_(std::move(services)) {
    if (!services_.makeRefinement) {
        // Captures the main loop by reference and not the session, so the loop must outlive
        // whatever this creates.
        services_.makeRefinement = [&loop](RefineOperation operation,
                                           std::string key) -> std::shared_ptr<VoiceDictationRefining> {
            return std::make_shared<ServiceRefinement>(loop, std::move(operation), std::move(key));
        };
    }
}

VoiceDictationSession::~VoiceDictationSession() {
    streamMonitor_.cancel();
    progressTask_.cancel();
    if (refinement_) refinement_->cancel();
    // Releasing a task requests its stop and joins it. Callbacks it has already posted find the
    // stop request and do nothing.
    eventReader_.reset();
    audioSender_.reset();
}

std::int64_t VoiceDictationSession::elapsedMS() const { return milliseconds(now() - started_); }

bool VoiceDictationSession::audioIsFresh() const {
    if (!lastFrame_ || !lastWrite_) return false;
    // The older of the two times counts: with a frame captured 0.1 s ago but the last write 3 s
    // ago, the audio is 3 s old. Both capture and sending must be alive to be fresh.
    return now() - std::min(lastFrame_->second, *lastWrite_) < freshAudioSeconds;
}

// ---- configuration and preparation

std::shared_ptr<VoiceDictationSession::ConfigTask> VoiceDictationSession::makeConfiguration(const std::string& apiKey) {
    // The first configuration takes the prepared vocabulary away. One made later, for instance
    // after the context changed, finds none and builds the vocabulary from settings and storage.
    auto vocabulary = std::exchange(localVocabulary_, std::nullopt);
    auto task = std::make_shared<ConfigTask>();
    // The build runs on another thread and therefore works on copies of the settings, context and
    // recent text, without touching the session.
    task->result =
        std::async(std::launch::async,
                   [vocabulary = std::move(vocabulary), settings = settings_, locations = locations_, context = context,
                    recent = recentContext, cancelled = task->cancelled, apiKey]() -> GeminiLiveSessionConfig {
                       std::optional<VoiceHotwordCatalog::Vocabulary> built;
                       if (vocabulary) {
                           // A cancelled build still has to return a value, so it gives a default
                           // configuration.
                           if (!waitReady(*vocabulary, *cancelled)) return {};
                           try {
                               built = vocabulary->get();
                           } catch (...) {
                               built.reset();  // a broken preparation counts as none
                           }
                       }
                       if (!built) built = VoiceHotwordCatalog::prepareVocabulary(settings, locations);
                       // The ranking depends on the context and recent text, which is why
                       // startStreaming drops a configuration whose copies of these no longer
                       // match.
                       std::vector<std::string> terms = built->ranked(context, recent);
                       const bool smart = settings.transcriptionMode == VoiceTranscriptionMode::smart;
                       return GeminiLiveSessionConfig(apiKey, settings.transcriptionMode, settings.languageHint,
                                                      std::move(terms), smart, 8.0, 2.5);
                   })
            .share();
    return task;
}

std::shared_future<GeminiLiveSessionConfig> VoiceDictationSession::configuration(const std::string& apiKey) {
    return makeConfiguration(apiKey)->result;
}

std::shared_ptr<VoiceDictationSession::Preparation> VoiceDictationSession::makePreparation(
    const std::string& apiKey, std::shared_ptr<VoiceLiveTranscriber> transcriber) {
    auto preparation = std::make_shared<Preparation>();
    preparation->key = apiKey;
    preparation->source = transcriber;
    // Kept for comparison in startStreaming, since the session's own values may change between
    // preparing and streaming.
    preparation->context = context;
    preparation->recent = recentContext;
    auto preparing = std::dynamic_pointer_cast<VoiceSocketPreparing>(transcriber);
    if (preparing && !unicode::trimmed(apiKey).empty()) {
        preparation->socket = std::async(std::launch::async,
                                         [preparing, apiKey, document = standbyDocument,
                                          cancelled = preparation->socketCancelled]() -> Preparation::Connection {
                                             // Helps only when the cancel comes before this thread
                                             // gets going. A socket that is already opening is
                                             // closed by the preparation's destructor.
                                             if (cancelled->load()) return nullptr;
                                             return preparing->prepareSocket(apiKey, document);
                                         })
                                  .share();
    }
    preparation->config = makeConfiguration(apiKey);
    return preparation;
}

void VoiceDictationSession::prepareStreaming(const std::string& apiKey,
                                             std::shared_ptr<VoiceLiveTranscriber> transcriber) {
    // An earlier preparation is released by this assignment, which cancels its configuration and
    // closes its socket.
    preparation_ = makePreparation(apiKey, std::move(transcriber));
}

// ---- streaming

std::shared_ptr<VoiceAudioInput> VoiceDictationSession::startStreaming(
    const std::string& apiKey, std::shared_ptr<VoiceLiveTranscriber> transcriber, RefineOperation refine,
    EventHandler onEvent, Callback onEnd) {
    timing_.confirmedMS = elapsedMS();
    // Refinement needs all three: smart mode, an operation from the caller and the setting.
    // Otherwise refinement_ stays as it was, and the other methods test it before use.
    if (settings_.transcriptionMode == VoiceTranscriptionMode::smart && refine && settings_.refineLongDictation) {
        refinement_ = services_.makeRefinement(std::move(refine), unicode::trimmed(apiKey));
    }
    // Returned to the caller at once, so audio captured while the configuration and socket are
    // still on their way queues up and is not lost.
    auto input = std::make_shared<VoiceAudioInput>();

    std::shared_ptr<Preparation> preparation;
    // Prepared work is reused only for the same key and the very same transcriber object.
    // Otherwise the reset below releases it and its socket is closed.
    if (preparation_ && preparation_->key == apiKey && preparation_->source == transcriber) {
        preparation = preparation_;
    } else {
        preparation = makePreparation(apiKey, transcriber);
    }
    preparation_.reset();
    // A changed context makes only the configuration stale. The prepared socket is still used, so
    // a late change costs a new vocabulary ranking but no new connection.
    auto config = (preparation->context == context && preparation->recent == recentContext) ? preparation->config
                                                                                            : makeConfiguration(apiKey);

    std::weak_ptr<VoiceDictationSession> weak = weak_from_this();
    platform::MainLoop* loop = &loop_;
    // An earlier sender is stopped and joined before the new one exists, so two threads never send
    // for this session at once.
    audioSender_.reset();
    audioSender_ = std::make_unique<Task>();
    audioSenderRunning_ = true;
    audioSender_->thread =
        std::jthread([weak, loop, config, preparation, transcriber, document = standbyDocument,
                      onEvent = std::move(onEvent), onEnd = std::move(onEnd), input](std::stop_token stop) mutable {
            // Work for the main loop that does nothing once this task was cancelled or the session went.
            auto onMain = [weak, loop, stop](auto work) {
                // The token is looked at when the work runs, not when it is posted, because a
                // cancel can come while the work is queued.
                loop->post([weak, stop, work = std::move(work)]() mutable {
                    if (stop.stop_requested()) return;
                    if (auto session = weak.lock()) work(*session);
                });
            };

            if (!waitReady(config->result, stop)) return;
            Preparation::Connection socket;
            if (preparation->socket) {
                if (!waitReady(*preparation->socket, stop)) return;
                socket = preparation->socket->get();
            }
            // Leaving here or earlier keeps the socket in the preparation, whose destructor then
            // closes it.
            if (stop.stop_requested() || weak.expired()) return;
            onMain([](VoiceDictationSession& session) { session.timing_.configReadyMS = session.elapsedMS(); });

            std::shared_ptr<VoiceTranscriberEventStream> events;
            if (auto preparing = std::dynamic_pointer_cast<VoiceSocketPreparing>(transcriber)) {
                // The transcriber takes the socket over; the preparation must not close it any more.
                preparation->socket.reset();
                events = preparing->start(config->result.get(), socket, document);
            } else {
                events = transcriber->start(config->result.get());
            }
            // Released now, because this thread would otherwise hold it for the whole dictation.
            preparation.reset();
            if (stop.stop_requested()) return;
            // The reader is created on the main loop because eventReader_ is touched only there.
            // Sending audio does not wait for it.
            onMain([events, transcriber, onEvent = std::move(onEvent),
                    onEnd = std::move(onEnd)](VoiceDictationSession& session) mutable {
                session.startEventReader(events, transcriber, std::move(onEvent), std::move(onEnd));
            });

            while (auto chunk = input->next(stop)) {
                auto sent = transcriber->sendAudio(std::move(*chunk));
                // The next chunk is taken only after this one has gone out, so chunks keep their
                // order and lastWrite_ marks audio that was really sent.
                if (!waitReady(sent, stop)) return;
                onMain([](VoiceDictationSession& session) {
                    // Empty until the transcriber reports that audio is streaming, so earlier
                    // sends do not count as fresh audio.
                    if (session.lastWrite_) session.lastWrite_ = session.now();
                });
            }
            // The queue also gives none when stopped; only a queue emptied after finish may tell
            // the waiters that the audio went out.
            if (stop.stop_requested()) return;
            onMain([](VoiceDictationSession& session) { session.audioSenderEnded(); });
        });
    return input;
}

void VoiceDictationSession::startEventReader(std::shared_ptr<VoiceTranscriberEventStream> events,
                                             std::shared_ptr<VoiceLiveTranscriber> transcriber, EventHandler onEvent,
                                             Callback onEnd) {
    std::weak_ptr<VoiceDictationSession> weak = weak_from_this();
    platform::MainLoop* loop = &loop_;
    eventReader_.reset();
    eventReader_ = std::make_unique<Task>();
    eventReader_->thread = std::jthread([weak, loop, events, transcriber, onEvent = std::move(onEvent),
                                         onEnd = std::move(onEnd)](std::stop_token stop) {
        auto gemini = std::dynamic_pointer_cast<GeminiLiveTranscriber>(transcriber);
        while (!stop.stop_requested()) {
            auto event = events->next(0.05);
            if (!event) {
                // No event means either that the 50 ms passed or that the stream is over, and only
                // the latter ends the loop.
                if (events->isFinished()) break;
                continue;
            }
            std::optional<bool> claimed;
            if (event->is<VoiceTranscriberEvent::connected>() && gemini) {
                // Asked before the event is posted, so that handleEvent gets the answer together
                // with the event it belongs to.
                claimed = gemini->claimedReadySession();
                if (stop.stop_requested()) return;
            }
            loop->post([weak, stop, event = std::move(*event), claimed, onEvent] {
                if (stop.stop_requested()) return;
                // The session takes the event first, so the caller's handler already sees the
                // updated timing and stream state.
                if (auto session = weak.lock()) session->handleEvent(event, claimed);
                if (onEvent) onEvent(event);
            });
        }
        if (stop.stop_requested()) return;
        // Posted after the last event, and skipped when the reader was cancelled: onEnd tells of a
        // stream that ended by itself.
        loop->post([stop, onEnd] {
            if (!stop.stop_requested() && onEnd) onEnd();
        });
    });
}

void VoiceDictationSession::handleEvent(const VoiceTranscriberEvent& event, std::optional<bool> claimedReadySession) {
    if (event.is<VoiceTranscriberEvent::connected>()) {
        timing_.connectedMS = elapsedMS();
        if (claimedReadySession) timing_.preheated = *claimedReadySession;
    } else if (event.is<VoiceTranscriberEvent::audioStreaming>()) {
        startedStreamingAudio();
    }
}

void VoiceDictationSession::startedStreamingAudio() {
    // A repeated event must not start a second monitor; lastWrite_ being set doubles as the mark
    // that one exists.
    if (lastWrite_) return;
    lastWrite_ = now();
    std::weak_ptr<VoiceDictationSession> weak = weak_from_this();
    streamMonitor_ = loop_.scheduleRepeating(freshAudioSeconds, [weak] {
        auto session = weak.lock();
        if (!session) return;
        // Runs again on each period for as long as the audio stays stale, so the handler has to
        // cope with repeated calls.
        if (!session->audioIsFresh() && session->onStreamStalled) session->onStreamStalled();
    });
}

void VoiceDictationSession::capturedAudio(float level) {
    if (!timing_.firstAudioMS) timing_.firstAudioMS = elapsedMS();
    lastFrame_ = std::make_pair(level, now());
}

std::optional<float> VoiceDictationSession::readyLevel() const {
    // Also covers the time before the first frame or before streaming began, so lastFrame_ is set
    // when it is read below.
    if (!audioIsFresh()) return std::nullopt;
    return lastFrame_->first;
}

void VoiceDictationSession::markReady() {
    if (!timing_.readyMS) timing_.readyMS = elapsedMS();
}

// ---- preview and formatting

std::optional<std::string> VoiceDictationSession::updatePreview(const VoiceTranscriptUpdate& update) {
    const bool smart = settings_.transcriptionMode == VoiceTranscriptionMode::smart;
    previewIsSettled_ = smart && update.interimText.empty();

    std::string display;
    if (smart && !update.committedText.empty()) {
        std::string formatted;
        // Most of the work is saved here: while only the interim tail changes, the committed text
        // keeps its formatted form and the rules are not applied again.
        if (formattedPause_ && formattedPause_->first == update.committedText) {
            formatted = formattedPause_->second;
        } else {
            formatted = format(update.committedText);
            formattedPause_ = std::make_pair(update.committedText, formatted);
        }
        // Only the committed part is formatted. If a rule turns the committed "teh cat" into "the
        // cat" and the full text is "teh cat sat", the display is "the cat" followed by the raw "
        // sat".
        if (formatted == update.committedText) {
            display = update.fullText;
        } else if (update.fullText.starts_with(update.committedText)) {
            // Both are whole texts, so the committed text's bytes are a prefix of characters too.
            display = formatted + update.fullText.substr(update.committedText.size());
        } else {
            display = update.fullText;
        }
    } else {
        formattedPause_.reset();
        display = update.fullText;
    }

    previewSource_ = update.fullText;
    // Once the dictation is finishing or resolved, late updates still change the preview but no
    // longer start refinement work.
    if (!finishing_ && !resolved_ && refinement_) {
        std::weak_ptr<VoiceDictationSession> weak = weak_from_this();
        // The text is formatted only if the refinement asks for it, and a session that has gone
        // gives none.
        refinement_->preview(update, [weak, full = update.fullText]() -> std::optional<std::string> {
            if (auto session = weak.lock()) return session->textToCommit(full);
            return std::nullopt;
        });
    }

    // None means that the display did not change. An empty string is a real change: text was shown
    // before and is now gone.
    if (display == previewText_) return std::nullopt;
    if (!display.empty() && !timing_.firstTextMS) timing_.firstTextMS = elapsedMS();
    previewText_ = display;
    return display;
}

const std::vector<VoiceCorrectionRule>& VoiceDictationSession::rules() {
    // Loaded once for the session, so rules edited during a dictation do not change its text
    // halfway.
    if (correctionRules_) return *correctionRules_;
    std::vector<VoiceCorrectionRule> list;
    const auto suggestions = VoiceCorrectionApplier::loadSuggestions(locations_);
    std::set<std::string> suggested;
    for (const auto& rule : suggestions) {
        // Noted for every suggestion, including unpinned and deleted ones. A deleted suggestion
        // for "teh" therefore also suppresses a cached rule for "teh", and a pinned one replaces
        // it.
        suggested.insert(rule.wrongText);
        if (rule.isPinned && !rule.isDeleted) list.push_back(rule);
    }
    for (auto& rule : VoiceCorrectionApplier::loadCachedRules(locations_.baseDirectory() + "/voice_corrections.json")) {
        if (!suggested.contains(rule.wrongText)) list.push_back(std::move(rule));
    }
    correctionRules_ = std::move(list);
    return *correctionRules_;
}

std::string VoiceDictationSession::format(const std::string& text) {
    if (text.empty()) return "";
    std::string out = text;
    // Corrections go first because the rules match the text as transcribed; added spaces could
    // split a wrong text and hide it from them.
    if (settings_.autoApplyVoiceCorrections) out = VoiceCorrectionApplier::apply(out, rules()).text;
    if (settings_.autoInsertCJKSpace) out = TextSpacingFormatter::format(out);
    return out;
}

std::string VoiceDictationSession::textToCommit(const std::string& raw) {
    // In verbatim mode an empty transcript falls back to what was last shown, whereas in smart
    // mode it stays empty.
    if (raw.empty() && settings_.transcriptionMode == VoiceTranscriptionMode::verbatim) return format(previewText_);
    // Reusing the cached form commits exactly the text that the preview showed.
    if (formattedPause_ && formattedPause_->first == raw) return formattedPause_->second;
    return format(raw);
}

// ---- finish

void VoiceDictationSession::markFinish() {
    finishing_ = now();
    stopUptime_ = now();
    if (refinement_) {
        std::weak_ptr<VoiceDictationSession> weak = weak_from_this();
        // The source is copied because later updates may still change previewSource_, while the
        // refinement must finish the text as it was at the stop.
        refinement_->finish(previewSource_, [weak, source = previewSource_]() -> std::string {
            if (auto session = weak.lock()) return session->textToCommit(source);
            return "";
        });
    }
}

void VoiceDictationSession::audioSenderEnded() {
    audioSenderRunning_ = false;
    // Moved out before the calls, since a waiter may call stopStreaming, which clears the list.
    auto waiters = std::move(audioWaiters_);
    audioWaiters_.clear();
    for (auto& waiter : waiters) waiter(true);
}

void VoiceDictationSession::whenAudioSent(std::function<void(bool)> done) {
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(done));
    auto fire = [pending](bool drained) {
        // The waiter and the timeout share this one callback. Whichever fires first empties it
        // before calling, so the second finds nothing and the callback runs at most once.
        if (!*pending) return;
        auto work = std::move(*pending);
        *pending = nullptr;
        work(drained);
    };
    std::weak_ptr<VoiceDictationSession> weak = weak_from_this();
    if (!audioSenderRunning_) {
        // Posted even though there is nothing to wait for, so the callback never runs inside the
        // call that registers it.
        loop_.post([weak, fire] {
            auto session = weak.lock();
            if (session && !session->stopped_) fire(true);
        });
        return;
    }
    audioWaiters_.push_back(fire);
    loop_.postAfter(audioDrainTimeoutSeconds, [weak, fire] {
        auto session = weak.lock();
        if (!session || session->stopped_) return;
        logger().warning("the dictation's audio did not go out in time; finishing without it");
        fire(false);
    });
}

void VoiceDictationSession::waitForAudio(std::function<void(bool drained)> done) { whenAudioSent(std::move(done)); }

void VoiceDictationSession::showFinalizationProgress(Callback redraw) {
    // Capture is ending, so the lack of new frames is expected and must not be reported as a
    // stall.
    streamMonitor_.cancel();
    // Text that may still change shows progress at once. Settled or empty text waits until the
    // audio went out or timed out, and then for the delay, so a quick result causes no extra
    // redraw.
    if (!previewText_.empty() && !previewIsSettled_) {
        if (redraw) redraw();
        return;
    }
    // The wait for the audio cannot be cancelled through progressTask_, so an earlier request is
    // silenced by its own flag.
    if (progressCancelled_) *progressCancelled_ = true;
    progressTask_.cancel();
    auto cancelled = std::make_shared<bool>(false);
    progressCancelled_ = cancelled;
    std::weak_ptr<VoiceDictationSession> weak = weak_from_this();
    whenAudioSent([weak, cancelled, redraw = std::move(redraw)](bool) {
        auto session = weak.lock();
        if (!session || *cancelled) return;
        session->progressTask_ = session->loop_.postAfter(progressDelaySeconds, [cancelled, redraw] {
            if (!*cancelled && redraw) redraw();
        });
    });
}

void VoiceDictationSession::finishReview(const std::string& transcript,
                                         std::function<void(std::optional<VoiceReview>)> done) {
    // The caller gets an answer even when there is no review to give, here directly within the
    // call.
    if (stopped_ || resolved_) return done(std::nullopt);
    const std::string original = textToCommit(transcript);
    if (refinement_) {
        auto refinement = refinement_;
        std::weak_ptr<VoiceDictationSession> weak = weak_from_this();
        refinement->result(
            original, finishing_.value_or(now()),
            [weak, refinement, transcript, original, done](std::optional<std::string> edited) {
                auto session = weak.lock();
                // The refinement may answer after the session was stopped, interrupted or given
                // another refinement; such an answer must not resolve anything.
                if (!session || session->stopped_ || session->resolved_ || session->refinement_ != refinement) {
                    return done(std::nullopt);
                }
                done(session->makeReview(transcript, original, edited));
            });
        return;
    }
    done(makeReview(transcript, original, std::nullopt));
}

VoiceReview VoiceDictationSession::review(const std::string& transcript) {
    // Skips the refinement but still resolves the session, so a later finishReview gives none.
    return makeReview(transcript, textToCommit(transcript), std::nullopt);
}

VoiceReview VoiceDictationSession::makeReview(const std::string& transcriptIn, const std::string& original,
                                              const std::optional<std::string>& edited) {
    const bool verbatim = settings_.transcriptionMode == VoiceTranscriptionMode::verbatim;
    const std::string transcript = transcriptIn.empty() && verbatim ? previewText_ : transcriptIn;

    // Uses the rules only if formatting has loaded them. With automatic corrections off they never
    // are, and the review lists no fixes.
    const auto applied =
        VoiceCorrectionApplier::apply(transcript, correctionRules_.value_or(std::vector<VoiceCorrectionRule>{}));
    std::vector<VoiceFix> fixes;
    for (const auto& rule : applied.appliedRules) fixes.push_back({rule.wrongText, rule.correctedText});

    std::string displayed = original;
    if (edited) {
        std::string refined = settings_.autoInsertCJKSpace ? TextSpacingFormatter::format(*edited) : *edited;
        bool keepsCorrections = true;
        for (const auto& rule : applied.appliedRules) {
            // The edited text is taken only if it keeps each applied correction literally. If a
            // rule produced "Pinloom" and the edit says "pinloom", the search fails and the
            // unedited text is shown.
            if (refined.find(rule.correctedText) == std::string::npos) keepsCorrections = false;
        }
        if (keepsCorrections) displayed = std::move(refined);
    }

    VoiceReview result(transcript, displayed, verbatim ? std::optional<std::string>(transcript) : std::nullopt,
                       std::move(fixes), loop_.clock()->wallSeconds());
    // The session's timing belongs to the first outcome; a further review gets its texts but
    // carries no timing.
    if (resolved_) return result;

    resolved_ = true;
    if (finishing_) timing_.finishMS = milliseconds(now() - *finishing_);
    if (refinement_) {
        auto metrics = refinement_->metrics();
        if (metrics.requests >= 1) {
            // An edit that was rejected, or that equals the original, counts as not applied.
            // Without a request the refinement leaves no trace in the timing.
            metrics.applied = displayed != original;
            timing_.refinement = metrics;
        }
    }
    // Covers a dictation whose text arrived only with the final result, with no preview before it.
    if (!timing_.firstTextMS && !displayed.empty()) timing_.firstTextMS = elapsedMS();
    timing_.empty = displayed.empty();
    if (settings_.voiceLearningEnabled) {
        // An empty result has its timing recorded right away under the review's id; otherwise the
        // timing travels with the review.
        if (displayed.empty()) {
            recordTiming(result.id);
        } else {
            result.timing = timing_;
            result.stopUptime = stopUptime_;
        }
    }
    return result;
}

void VoiceDictationSession::recordTiming(const platform::Uuid& id) {
    VoiceReviewStore(locations_).recordTiming(timing_, id);
}

std::optional<VoiceReview> VoiceDictationSession::interrupted() {
    if (resolved_) return std::nullopt;
    // Set before anything else, so a refinement answer still on its way finds the session resolved
    // and yields no review.
    resolved_ = true;
    if (refinement_) refinement_->cancel();
    timing_.failed = true;
    // No review exists yet whose id could be used, and there may be none at all, so the timing
    // gets a random one.
    if (settings_.voiceLearningEnabled) recordTiming(platform::Uuid::random());
    if (previewText_.empty()) return std::nullopt;
    return VoiceReview(previewText_, previewText_, std::nullopt, {}, loop_.clock()->wallSeconds());
}

void VoiceDictationSession::stopStreaming() {
    // Set first, so callbacks already queued on the main loop find the session stopped and drop
    // their work.
    stopped_ = true;
    if (refinement_) refinement_->cancel();
    refinement_.reset();
    localVocabulary_.reset();
    // A socket prepared but never used is closed through this release.
    preparation_.reset();
    streamMonitor_.cancel();
    streamMonitor_ = {};
    if (progressCancelled_) *progressCancelled_ = true;
    progressTask_.cancel();
    progressTask_ = {};
    eventReader_.reset();
    audioSender_.reset();
    // A cancelled sender never reports its end, so the flag is cleared here.
    audioSenderRunning_ = false;
    // Waiters are dropped without being called: after a stop, nobody is told whether the audio
    // went out.
    audioWaiters_.clear();
}

}  // namespace pinloom
