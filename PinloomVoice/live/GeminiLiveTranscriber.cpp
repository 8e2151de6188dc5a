/*
 * Runs live dictations over a WebSocket: it sends the setup, streams audio and turns server events
 * into a stream that the caller reads. The session lives in State and is worked on by one serial
 * queue; public methods hop onto that queue, and network completions return to it through Poster.
 * Each connect raises a generation number, and callbacks carry the number they were made with, so
 * late ones from an older connection are ignored. Audio that arrives before the setup is
 * acknowledged waits and is flushed in order. Between dictations a standby connection can be kept
 * for a document, and a matching start takes it over.
 */
#include "PinloomVoice/live/GeminiLiveTranscriber.h"

#include "PinloomVoice/live/GeminiLiveProtocol.h"
#include "PinloomVoice/vad/VoiceActivityDetector.h"
#include "platform/SerialQueue.h"
#include "platform/Unicode.h"

#include <cmath>

namespace pinloom {

// Tells an empty key from a present one without printing it, and gives the number of custom words
// rather than the words.
std::ostream& operator<<(std::ostream& out, const GeminiLiveSessionConfig& config) {
    return out << "GeminiLiveSessionConfig{key " << (config.apiKey.empty() ? "empty" : "<hidden>") << ", "
               << rawValue(config.mode) << ", hint " << static_cast<int>(config.languageHint) << ", "
               << config.customVocabulary.size() << " words, polish " << config.polishOnPause << ", setup "
               << config.setupTimeoutSeconds << " s, finalize " << config.finalizeTimeoutSeconds << " s}";
}

// ---- event stream

std::optional<VoiceTranscriberEvent> VoiceTranscriberEventStream::next(double timeoutSeconds) {
    // Events queued before finish() are still delivered afterwards. An empty result means either
    // that the time ran out or that the stream has ended; isFinished() tells the two apart.
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !events_.empty() || finished_; };
    // An infinite wait needs its own branch, because an infinite duration cannot be converted to
    // the clock's integer ticks. In the other branch a negative or NaN timeout becomes 0, which
    // just polls.
    if (std::isinf(timeoutSeconds) && timeoutSeconds > 0) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, timeoutSeconds)), ready)) {
        return std::nullopt;
    }
    if (events_.empty()) return std::nullopt;
    VoiceTranscriberEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool VoiceTranscriberEventStream::isFinished() const {
    std::lock_guard lock(mutex_);
    // Stays false while events are left to read, even after finish().
    return finished_ && events_.empty();
}

void VoiceTranscriberEventStream::yield(VoiceTranscriberEvent event) {
    {
        std::lock_guard lock(mutex_);
        // Events that come after finish() are dropped, so a terminal event has to be yielded
        // before the stream is finished.
        if (finished_) return;
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

void VoiceTranscriberEventStream::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

// ---- the transcriber's state, touched only on its queue

namespace {

// The on-device detector; without its weights it counts everything as speech.
class DetectedActivity final : public LiveVoiceActivity {
public:
    void observe(const std::vector<std::uint8_t>& pcm) override { detector_.observe(pcm); }
    bool needsFinalTranscript() override { return detector_.needsFinalTranscript(); }

private:
    VoiceActivityDetector detector_;
};

// Hands completions from network threads to the queue; after stop() they are dropped.
struct Poster {
    std::mutex mutex;
    platform::SerialQueue* queue = nullptr;
    void post(std::function<void()> work) {
        // The lock is held while the work is queued, so stop() cannot return while another thread
        // is still using the queue pointer.
        std::lock_guard lock(mutex);
        if (queue) queue->async(std::move(work));
    }
    void stop() {
        std::lock_guard lock(mutex);
        queue = nullptr;
    }
};

// Raises timeouts that are too short: with a floor of 0.5, 0.1 becomes 0.5 and 10 stays 10.
double atLeast(double seconds, double floor) { return seconds >= floor ? seconds : floor; }  // NaN gives floor

}  // namespace

// Holds one session at a time, which is closed, on standby or dictating. Its methods assume that
// they run on the queue and take no lock. Methods that take a Done or TextDone answer through it,
// often after a network send has completed.
class GeminiLiveTranscriber::State {
public:
    using Connection = std::shared_ptr<VoiceWebSocketConnection>;
    using Done = std::function<void()>;
    using TextDone = std::function<void(std::string)>;
    using SendResult = std::optional<VoiceTransportError>;

    State(std::shared_ptr<VoiceWebSocketTransport> transport, LiveVoiceActivityFactory factory,
          std::shared_ptr<platform::Clock> clock)
        : transport(std::move(transport)),
          clock(std::move(clock)),
          makeDetector(factory ? std::move(factory) : [] { return std::make_unique<DetectedActivity>(); }),
          voiceActivity(makeDetector()) {}

    // A receive loop: the socket it reads and the generation it belongs to.
    struct Loop {
        // receiveTask keeps the lasting strong reference to a loop while callbacks hold weak ones.
        // Once closeTransport drops it, completions that arrive later find no loop and do nothing.
        Connection connection;
        std::uint64_t generation = 0;
    };

    std::shared_ptr<VoiceWebSocketTransport> transport;
    std::shared_ptr<platform::Clock> clock;
    LiveVoiceActivityFactory makeDetector;
    // Not owned here. The enclosing class sets it right after construction and destroys the queue
    // before this object.
    platform::SerialQueue* queue = nullptr;
    std::shared_ptr<Poster> poster = std::make_shared<Poster>();

    // Set while a prepared connection waits with no dictation running. In that state audio is
    // dropped, finish() answers with an empty text and server events follow stricter rules.
    std::optional<Document> standbyDocument;
    std::optional<platform::SerialQueue::WorkID> standbyExpiry;
    std::optional<double> standbyDeadline;
    bool standbyAcknowledged = false;
    // True from the takeover of a standby until audio has gone through on it. While it is set, a
    // dead connection can be replaced without the user noticing.
    bool usingStandby = false;
    bool claimedReadySession = false;
    std::optional<GeminiLiveSessionConfig> configuration;
    // Raised by connect() and not by a reset, so callbacks also have to test isClosed to notice a
    // session that has ended with no new one after it.
    std::uint64_t generation = 0;
    Connection connection;
    std::shared_ptr<Loop> receiveTask;
    std::optional<platform::SerialQueue::WorkID> setupTimeoutTask;
    std::optional<platform::SerialQueue::WorkID> finalizeTimeoutTask;
    // Null on standby, so a standby that fails or closes reports nothing to anyone.
    std::shared_ptr<VoiceTranscriberEventStream> continuation;
    GeminiTranscriptAccumulator accumulator;
    // True while polishing when the latest transcript left no interim text, which means that
    // everything heard so far is settled.
    bool hasSettledPause = false;
    bool isSetupComplete = false;
    // Set once per connection, together with the audioStreaming event. From then on the connection
    // is no longer replaced silently.
    bool hasSentAudio = false;
    bool isFinishing = false;
    bool isClosed = true;
    double finalizeTimeoutSeconds = 2.5;
    // Audio waiting for the setup to complete, and on a taken-over standby also copies of chunks
    // already sent but not yet confirmed.
    std::vector<std::vector<std::uint8_t>> pendingAudioChunks;
    std::int64_t pendingAudioBytes = 0;
    std::unique_ptr<LiveVoiceActivity> voiceActivity;
    std::vector<TextDone> finishWaiters;

    double now() const { return clock->monotonicSeconds(); }
    bool polishing() const { return accumulator.polishOnPause; }
    std::string finalText() const { return accumulator.finalText(); }
    void yield(VoiceTranscriberEvent event) {
        if (continuation) continuation->yield(std::move(event));
    }
    // The end marker has to match how the session marks speech: the end of the stream while
    // polishing, otherwise the counterpart of the activityStart that was sent at the beginning.
    const std::string& endOfAudioFrame() const {
        return polishing() ? GeminiLiveProtocol::encodeAudioStreamEnd() : GeminiLiveProtocol::encodeActivityEnd();
    }

    // Sends one frame; `then` runs on the queue with the outcome.
    void send(const Connection& socket, std::string frame, std::function<void(SendResult)> then) {
        // The completion holds its own share of the poster, so one that arrives after this object
        // is gone still finds a valid mutex and is simply dropped.
        socket->sendText(std::move(frame), [poster = poster, then = std::move(then)](SendResult result) mutable {
            poster->post([then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
        });
    }

    void cancelWork(std::optional<platform::SerialQueue::WorkID>& work) {
        if (work) queue->cancel(*work);
        // Forgetting the ID makes a second call harmless and lets startFinalizeTimeout see that no
        // timer is pending.
        work.reset();
    }

    // ---- connection, setup and standby

    Connection openSocket(const std::string& apiKey) {
        return transport->connect(GeminiLiveProtocol::makeWebSocketRequest(apiKey));
    }

    void connect(const GeminiLiveSessionConfig& config, Connection socket) {
        // The session is marked open and given its socket before anything can fail: emitFailure
        // does nothing while isClosed is set, and the reset it triggers must find the socket to
        // close it.
        isClosed = false;
        claimedReadySession = false;
        ++generation;
        configuration = config;
        connection = std::move(socket);
        const std::string key = unicode::trimmed(config.apiKey);
        if (key.empty()) return emitFailure(VoiceSessionError::of(VoiceSessionError::Case::missingAPIKey));
        accumulator = GeminiTranscriptAccumulator(config.mode, config.polishOnPause);
        hasSettledPause = false;
        finalizeTimeoutSeconds = config.finalizeTimeoutSeconds;
        isSetupComplete = hasSentAudio = isFinishing = false;
        std::string setup;
        try {
            setup = GeminiLiveProtocol::encodeSetupMessage(config.mode, config.languageHint, config.customVocabulary,
                                                           config.polishOnPause);
        } catch (const VoiceSessionError& error) {
            return emitFailure(error);
        } catch (const std::exception& error) {
            return emitFailure(VoiceSessionError::connectionFailed(error.what()));
        }
        // A socket opened early by prepareSocket is used as it is; a null one means that it is
        // opened here.
        if (!connection) connection = openSocket(key);
        // The timer starts before the setup is sent, so it also covers a send that never
        // completes.
        startSetupTimer(config);
        startReceiveLoop(std::move(setup));
    }

    void startSetupTimer(const GeminiLiveSessionConfig& config) {
        const std::uint64_t gen = generation;
        setupTimeoutTask = queue->asyncAfter(atLeast(config.setupTimeoutSeconds, 0.5), [this, gen] {
            // The timer has no effect once the connection it was made for was replaced, closed,
            // set up or acknowledged on standby.
            if (gen != generation || isClosed || isSetupComplete || standbyAcknowledged) return;
            // This work is already running, so its ID is forgotten first; a retry then stores the
            // ID of a fresh timer.
            setupTimeoutTask.reset();
            if (retryStandby()) return;
            emitFailure(VoiceSessionError::of(VoiceSessionError::Case::sessionTimeout));
        });
    }

    // The first receive is issued after the setup has been sent. A failed send is treated like any
    // other transport error of this generation.
    void startReceiveLoop(std::string setup) {
        auto loop = std::make_shared<Loop>(Loop{connection, generation});
        receiveTask = loop;
        std::weak_ptr<Loop> weak = loop;
        send(connection, std::move(setup), [this, weak](SendResult failure) {
            auto loop = weak.lock();
            if (!loop) return;
            if (failure) return handleTransportError(*failure, loop->generation);
            receiveNext(loop);
        });
    }

    void receiveNext(const std::shared_ptr<Loop>& loop) {
        std::weak_ptr<Loop> weak = loop;
        loop->connection->receive([this, weak, poster = poster](VoiceWebSocketConnection::Received received) mutable {
            poster->post([this, weak, received = std::move(received)]() mutable {
                auto loop = weak.lock();
                if (!loop) return;
                if (received.error) return handleTransportError(*received.error, loop->generation);
                // The next receive is issued from the completion of this frame. Frames are thus
                // handled one at a time and in order, even when one of them has to wait for sends
                // in between.
                handleInboundFrame(received.bytes, loop->generation, [this, weak] {
                    if (auto loop = weak.lock()) receiveNext(loop);
                });
            });
        });
    }

    void start(const GeminiLiveSessionConfig& config, Connection socket, const std::optional<Document>& document,
               const std::shared_ptr<VoiceTranscriberEventStream>& stream) {
        // A standby is taken over only for the same document and an identical configuration,
        // before its deadline and when the caller brings no socket of its own. The deadline is
        // compared with the clock because the expiry work may still be waiting in the queue.
        const bool takesOverStandby = document && standbyDocument && *document == *standbyDocument && standbyDeadline &&
                                      now() < *standbyDeadline && !socket && configuration &&
                                      *configuration == config && !isClosed;
        if (takesOverStandby) {
            const bool acknowledged = standbyAcknowledged;
            clearStandby();
            usingStandby = true;
            claimedReadySession = acknowledged;
            continuation = stream;
            // With the acknowledgement already in, the session opens right away. Otherwise
            // setupComplete arrives later and is handled as in a normal start, since clearStandby
            // has removed the document.
            if (acknowledged) flushStartAndPendingAudio([] {});
            return;
        }
        // Ends whatever was running, or a standby that did not fit, before the new stream is
        // attached; the reset would otherwise finish that stream at once.
        resetInternalState(1001, std::nullopt);
        continuation = stream;
        connect(config, std::move(socket));
    }

    // Returns null when a standby with this key is still valid, so that the following start() can
    // take it over. A standby that does not fit is closed first, while a running dictation is left
    // alone. If the standby expires in between, start() opens a socket itself.
    Connection prepareSocket(const std::string& apiKey, const std::optional<Document>& document) {
        if (document && standbyDocument == document && configuration && configuration->apiKey == apiKey &&
            standbyDeadline && now() < *standbyDeadline)
            return nullptr;
        if (standbyDocument) resetInternalState(1001, std::nullopt);
        return openSocket(apiKey);
    }

    void prepareNext(const GeminiLiveSessionConfig& config, const Document& document, double lifetimeSeconds) {
        // A standby never displaces a running dictation or another standby.
        if (!isClosed) return;
        standbyDocument = document;
        // The lifetime is capped at standbyLifetimeSeconds. The comparison is false for NaN, which
        // therefore gives the cap as well.
        const double lifetime = lifetimeSeconds < standbyLifetimeSeconds ? lifetimeSeconds : standbyLifetimeSeconds;
        const double deadline = now() + lifetime;
        standbyDeadline = deadline;
        standbyExpiry = queue->asyncAfter(std::max(0.0, deadline - now()),
                                          [this, document, deadline] { discardStandby(document, deadline); });
        connect(config, nullptr);
    }

    void discardStandby(const Document& document, std::optional<double> deadline) {
        // Both document and deadline have to match, so the expiry of an earlier standby cannot
        // close a newer one made for the same document.
        if (standbyDocument == document && standbyDeadline == deadline) resetInternalState(1001, std::nullopt);
    }

    // Ends the standby state but leaves the connection open, which is what a takeover needs.
    void clearStandby() {
        cancelWork(standbyExpiry);
        standbyDocument.reset();
        standbyDeadline.reset();
        standbyAcknowledged = false;
    }

    // Replaces a taken-over standby with a fresh connection, as long as no audio went through. The
    // queued chunks are kept and flushed once the new setup completes. closeTransport clears
    // usingStandby, so a second failure is not retried but reported.
    bool retryStandby() {
        if (!usingStandby || hasSentAudio || !configuration) return false;
        // closeTransport clears the configuration and connect clears isFinishing, so both are
        // copied first. Without this, a user who had already ended the dictation would be put back
        // into a running one.
        const bool finishing = isFinishing;
        const GeminiLiveSessionConfig config = *configuration;
        closeTransport(1001);
        connect(config, nullptr);
        isFinishing = finishing;
        return true;
    }

    // Drops the connection and its timers but keeps the audio, the event stream and the finish
    // waiters, which a retry still needs.
    void closeTransport(std::uint16_t code) {
        clearStandby();
        usingStandby = false;
        configuration.reset();
        cancelWork(finalizeTimeoutTask);
        cancelWork(setupTimeoutTask);
        receiveTask.reset();
        if (connection) {
            connection->close(code, std::nullopt);
            connection.reset();
        }
    }

    // The common end of a session, whether completed, failed, cancelled or replaced. It finishes
    // the stream without yielding an event, so callers that owe one yield it first.
    void resetInternalState(std::uint16_t closeCode, std::optional<std::string> result) {
        isClosed = true;
        closeTransport(closeCode);
        // The next session starts with a detector that has heard nothing.
        voiceActivity = makeDetector();
        isSetupComplete = isFinishing = false;
        pendingAudioChunks.clear();
        pendingAudioBytes = 0;
        if (continuation) {
            continuation->finish();
            continuation.reset();
        }
        const std::string text = result ? *result : finalText();
        // The waiters run last and from a local list, because one of them may call prepareNext,
        // which needs a closed session and replaces the accumulator. Run any earlier, the cleanup
        // would tear down the connection they had just opened.
        auto waiters = std::move(finishWaiters);
        finishWaiters.clear();
        for (auto& waiter : waiters) waiter(text);
    }

    void completeSession(const std::string& text) {
        // The first ending wins: a timeout, a late transcript or a send failure that follows finds
        // the session closed and adds no second event.
        if (isClosed) return;
        yield(VoiceTranscriberEvent::completed{text});
        resetInternalState(1000, text);
    }

    void emitFailure(const VoiceSessionError& error) {
        // While a standby is waiting the event goes nowhere, so its failure shows only in the next
        // start() opening a new connection.
        if (isClosed) return;
        yield(VoiceTranscriberEvent::failed{error});
        resetInternalState(1001, std::nullopt);
    }

    // ---- audio, finish and failures

    void sendAudio(std::vector<std::uint8_t> pcm, Done done) {
        // Audio is dropped, not refused: the caller is told that the chunk is done in these cases
        // too.
        if (isClosed || standbyDocument || isFinishing || pcm.empty()) return done();
        if (isSetupComplete && connection) {
            std::string frame = GeminiLiveProtocol::encodeAudioChunk(pcm);
            const std::uint64_t gen = generation;
            send(connection, std::move(frame), [this, gen, done = std::move(done)](SendResult failure) {
                if (failure) {
                    // A failure is reported through the event stream or mended by a retry. The
                    // caller's completion means that the chunk was dealt with, not that it was
                    // delivered.
                    handleTransportError(*failure, gen);
                } else if (gen == generation && !isClosed) {
                    if (usingStandby) {
                        // The first confirmed chunk proves the connection alive, so the copies are
                        // dropped and the standby counts as an ordinary session from here on.
                        pendingAudioChunks.clear();
                        pendingAudioBytes = 0;
                        usingStandby = false;
                    }
                    signalAudioStreaming();
                }
                done();
            });
            // The frame goes out before the detector looks at the chunk: the detector is asked only when
            // finishing, which runs after this step.
            voiceActivity->observe(pcm);
            // Audio on a taken-over standby is kept until it went through, to resend it should that
            // connection turn out to be dead.
            if (usingStandby && !hasSentAudio) {
                pendingAudioBytes += static_cast<std::int64_t>(pcm.size());
                pendingAudioChunks.push_back(std::move(pcm));
            }
            return;
        }
        voiceActivity->observe(pcm);
        // The limit applies to audio waiting for the setup. A chunk that brings the total exactly
        // to the limit is still kept; one byte more ends the session.
        if (pendingAudioBytes + static_cast<std::int64_t>(pcm.size()) > maxPendingAudioBytes) {
            emitFailure(VoiceSessionError::of(VoiceSessionError::Case::sessionTimeout));
            return done();
        }
        pendingAudioBytes += static_cast<std::int64_t>(pcm.size());
        pendingAudioChunks.push_back(std::move(pcm));
        done();
    }

    void signalAudioStreaming() {
        // Reports the start of streaming at most once per connection, and not after the user has
        // ended the dictation.
        if (isClosed || isFinishing || !isSetupComplete || hasSentAudio) return;
        hasSentAudio = true;
        yield(VoiceTranscriberEvent::audioStreaming{});
    }

    void flushStartAndPendingAudio(Done done) {
        if (isClosed || !connection) return done();
        const std::uint64_t gen = generation;
        // While polishing no activityStart is sent and the queued audio follows directly.
        // Otherwise that frame has to arrive before the first chunk.
        if (polishing()) return flushChunks(gen, 0, std::move(done));
        send(connection, GeminiLiveProtocol::encodeActivityStart(),
             [this, gen, done = std::move(done)](SendResult failure) mutable {
                 if (failure) {
                     handleTransportError(*failure, gen);
                     return done();
                 }
                 flushChunks(gen, 0, std::move(done));
             });
    }

    // Sends the queued chunks from `index` on; chunks queued while a send is under way go out too.
    void flushChunks(std::uint64_t gen, std::size_t index, Done done) {
        // The connection may have been replaced or closed while the last send was under way.
        // Stopping here keeps the rest of the queue for the flush of the new connection.
        if (gen != generation || isClosed) return done();
        // With three chunks queued, the sends run for index 0, 1 and 2, and index 3 ends the
        // flush. isSetupComplete is still false meanwhile, so sendAudio appends new chunks behind
        // these instead of overtaking them.
        if (index < pendingAudioChunks.size()) {
            std::string frame = GeminiLiveProtocol::encodeAudioChunk(pendingAudioChunks[index]);
            send(connection, std::move(frame), [this, gen, index, done = std::move(done)](SendResult failure) mutable {
                if (failure) {
                    // The list has not been cleared yet, so a retry sends it again from the first
                    // chunk.
                    handleTransportError(*failure, gen);
                    return done();
                }
                if (gen == generation) usingStandby = false;
                flushChunks(gen, index + 1, std::move(done));
            });
            return;
        }
        const bool hadQueuedAudio = index > 0;
        pendingAudioChunks.clear();
        pendingAudioBytes = 0;
        // From here on sendAudio sends directly. This must not happen before the queue is empty,
        // or new audio would go out ahead of old.
        isSetupComplete = true;
        cancelWork(setupTimeoutTask);
        // The caller sees connected after the queued audio has gone out, and before audioStreaming
        // or a transcript of this session.
        yield(VoiceTranscriberEvent::connected{});
        if (hadQueuedAudio) signalAudioStreaming();
        if (!isFinishing) return done();
        // The user ended the dictation before the connection was ready.
        startFinalizeTimeout();
        send(connection, endOfAudioFrame(), [this, gen, done = std::move(done)](SendResult failure) {
            if (failure) handleTransportError(*failure, gen);
            done();
        });
    }

    void finish(TextDone done) {
        // On standby nothing was dictated, and the connection stays open.
        if (standbyDocument) return done("");
        // After the end of a session the accumulator still holds its text, so a late finish() gets
        // the same words.
        if (isClosed) return done(finalText());
        // Set before anything else: it makes sendAudio drop later chunks and tells flushChunks to
        // send the end frame if the setup is not complete yet.
        isFinishing = true;
        if (voiceActivity->needsFinalTranscript()) {
            // Speech since the last pause still awaits its transcript, so an earlier settled pause
            // must not end the session.
            hasSettledPause = false;
        } else if (finalText().empty()) {
            // Nobody spoke: nothing to wait for.
            completeSession("");
            return done("");
        }
        const std::uint64_t gen = generation;
        if (isSetupComplete && connection) {
            // The finalize limit covers the end-of-audio send as well: a peer that stops reading must not
            // hold the dictation open.
            startFinalizeTimeout();
            send(connection, endOfAudioFrame(), [this, gen, done = std::move(done)](SendResult failure) mutable {
                if (failure) {
                    // Another session has begun and the accumulator now belongs to it, so its text
                    // must not be handed out here.
                    if (gen != generation) return done("");
                    const std::string text = finalText();
                    completeSession(text);
                    // The timer may have ended the session while this send was pending.
                    // completeSession then does nothing, but the caller still gets the collected
                    // text.
                    return done(text);
                }
                if (gen != generation) return done("");
                // Everything was settled before the end frame, or became so while it was being
                // sent, so no further transcript is awaited.
                if (hasSettledPause) {
                    const std::string text = finalText();
                    completeSession(text);
                    return done(text);
                }
                waitForText(std::move(done));
            });
            return;
        }
        waitForText(std::move(done));
    }

    void waitForText(TextDone done) {
        if (isClosed) return done(finalText());
        finishWaiters.push_back(std::move(done));
        // Before the setup is complete no finalize timer starts; flushChunks starts it once the
        // queued audio has gone out.
        if (isSetupComplete) startFinalizeTimeout();
    }

    void finish(const Document& document, TextDone done) {
        const std::uint64_t gen = generation;
        // Copied before finishing, because the reset clears the configuration that the next
        // standby needs.
        const auto config = configuration;
        finish([this, gen, config, document, done = std::move(done)](std::string text) {
            // The number is unchanged if this session simply ended. If another connect came in
            // between, that session must not be followed by a standby made from old settings.
            if (config && gen == generation) prepareNext(*config, document, standbyLifetimeSeconds);
            done(std::move(text));
        });
    }

    void startFinalizeTimeout() {
        // A running timer is left alone, so the second call after the end frame was sent does not
        // extend the limit.
        if (isClosed || finalizeTimeoutTask) return;
        const std::uint64_t gen = generation;
        finalizeTimeoutTask =
            queue->asyncAfter(atLeast(finalizeTimeoutSeconds, 0.3), [this, gen] { handleFinalizeTimeout(gen); });
    }

    void handleFinalizeTimeout(std::uint64_t gen) {
        // Ends with whatever text has arrived; a slow service costs the missing words, not the
        // whole dictation.
        if (gen == generation && !isClosed && isFinishing) completeSession(finalText());
    }

    void handleInboundFrame(const std::vector<std::uint8_t>& bytes, std::uint64_t gen, Done done) {
        if (gen != generation || isClosed) return done();
        // The list is shared because handling may pause for a flush and go on from a later
        // callback, after this call has returned.
        auto events = std::make_shared<std::vector<GeminiLiveServerEvent>>(
            GeminiLiveProtocol::decodeServerEvents(bytes, polishing()));
        handleEvents(std::move(events), 0, gen, std::move(done));
    }

    void handleEvents(std::shared_ptr<std::vector<GeminiLiveServerEvent>> events, std::size_t index, std::uint64_t gen,
                      Done done) {
        using Event = GeminiLiveServerEvent;
        for (; index < events->size(); ++index) {
            // Checked before each event, because handling the previous one may have ended or
            // replaced the session.
            if (gen != generation || isClosed) return done();
            const Event& event = (*events)[index];
            if (standbyDocument) {
                if (event.is<Event::setupComplete>()) {
                    // The acknowledgement is just noted. The session itself opens when start()
                    // takes the standby over, so no connected event is lost.
                    standbyAcknowledged = true;
                    cancelWork(setupTimeoutTask);
                } else if (!event.is<Event::ignored>()) {
                    // Nothing but the acknowledgement is expected before anyone speaks.
                    resetInternalState(1001, std::nullopt);
                    return done();
                }
                continue;
            }
            if (event.is<Event::interimTranscript>() || event.is<Event::finalTranscript>() ||
                event.is<Event::modelText>()) {
                auto update = accumulator.apply(event);
                // An event that changes nothing in the transcript is not reported.
                if (!update) continue;
                if (polishing()) {
                    hasSettledPause = update->interimText.empty();
                    // The detector judges only the speech after this pause.
                    if (hasSettledPause) voiceActivity = makeDetector();
                }
                // Read before the update is moved into the event below.
                const bool isFinal = update->isFinal;
                yield(VoiceTranscriberEvent::transcript{std::move(*update)});
                // When finishing, a final transcript or a settled pause is the last text awaited,
                // so the session ends without using up the finalize limit.
                if (isFinishing && (isFinal || hasSettledPause)) {
                    completeSession(finalText());
                    return done();
                }
            } else if (event.is<Event::turnComplete>()) {
                if (auto update = accumulator.apply(event))
                    yield(VoiceTranscriberEvent::transcript{std::move(*update)});
                // While polishing, the end of a turn does not end the session; that is left to a
                // settled transcript or the timer.
                if (isFinishing && !polishing()) {
                    completeSession(finalText());
                    return done();
                }
            } else if (event.is<Event::setupComplete>()) {
                if (!isSetupComplete) {
                    // The remaining events of this message wait for the flush. For setupComplete
                    // followed by a transcript, the transcript is handled at index 1 after
                    // connected was yielded. A repeated acknowledgement is ignored.
                    return flushStartAndPendingAudio([this, events, index, gen, done = std::move(done)]() mutable {
                        handleEvents(std::move(events), index + 1, gen, std::move(done));
                    });
                }
            } else if (event.is<Event::goAway>()) {
                // A standby that the service gives up before any audio went through is replaced
                // silently. Failing that, a dictation being finished keeps its text, and one still
                // running fails.
                if (retryStandby()) return done();
                if (isFinishing) {
                    completeSession(finalText());
                } else {
                    emitFailure(VoiceSessionError::connectionFailed("服务端主动断开连接，请重试"));
                }
                return done();
            } else if (const auto* error = std::get_if<Event::error>(&event.value)) {
                emitFailure(VoiceSessionError::serverError(error->message));
                return done();
            }
        }
        done();
    }

    // Tries the mildest outcome first: a new connection for an unused standby, then the collected
    // text if the user has already ended the dictation, and a failure last.
    void handleTransportError(const VoiceTransportError& error, std::uint64_t gen) {
        if (gen != generation || isClosed) return;
        if (usingStandby && !hasSentAudio && configuration) {
            retryStandby();
            return;
        }
        if (isFinishing) return completeSession(finalText());
        emitFailure(VoiceSessionError::connectionFailed(friendlyNetworkMessage(error)));
    }

    void cancel() { resetInternalState(1001, std::nullopt); }

    void cancel(const Document& document) {
        if (standbyDocument) return;  // no dictation runs; the standby stays
        // Copied before the reset clears it, so the next standby can use the same settings.
        const auto config = configuration;
        resetInternalState(1001, std::nullopt);
        if (config) prepareNext(*config, document, standbyLifetimeSeconds);
    }
};

// ---- the public face: every call hops onto the queue

namespace {

// Runs the work on the queue and blocks until it is done, which is why the lambda may capture
// locals by reference. Calling it from the queue itself would wait forever.
template <typename Result, typename Work>
Result onQueue(platform::SerialQueue& queue, Work work) {
    std::promise<Result> promise;
    auto future = promise.get_future();
    queue.async([&] {
        if constexpr (std::is_void_v<Result>) {
            work();
            promise.set_value();
        } else {
            promise.set_value(work());
        }
    });
    return future.get();
}

}  // namespace

GeminiLiveTranscriber::GeminiLiveTranscriber(std::shared_ptr<VoiceWebSocketTransport> transport,
                                             LiveVoiceActivityFactory voiceActivity,
                                             std::shared_ptr<platform::Clock> clock)
    : state_(std::make_unique<State>(std::move(transport), std::move(voiceActivity), clock)),
      queue_(
          std::make_unique<platform::SerialQueue>("live-transcriber", platform::SerialQueue::Priority::normal, clock)) {
    // Both pointers have to be set before any call can queue work. State and queue share one
    // clock, so the standby deadline and its expiry timer agree.
    state_->queue = queue_.get();
    state_->poster->queue = queue_.get();
}

GeminiLiveTranscriber::~GeminiLiveTranscriber() {
    // The session is closed on the queue first, then late network completions are cut off. The
    // queue goes last, while the state that its work points to still exists.
    onQueue<void>(*queue_, [this] { state_->resetInternalState(1001, std::nullopt); });
    state_->poster->stop();
    queue_.reset();
}

std::shared_ptr<VoiceWebSocketConnection> GeminiLiveTranscriber::prepareSocket(const std::string& apiKey,
                                                                               std::optional<Document> document) {
    return onQueue<std::shared_ptr<VoiceWebSocketConnection>>(*queue_,
                                                              [&] { return state_->prepareSocket(apiKey, document); });
}

std::shared_ptr<VoiceTranscriberEventStream> GeminiLiveTranscriber::start(const GeminiLiveSessionConfig& config) {
    return start(config, nullptr, std::nullopt);
}

// The stream is created here and attached before this returns, so an immediate failure such as a
// missing key is already waiting in it.
std::shared_ptr<VoiceTranscriberEventStream> GeminiLiveTranscriber::start(
    const GeminiLiveSessionConfig& config, std::shared_ptr<VoiceWebSocketConnection> socket,
    std::optional<Document> document) {
    auto stream = std::make_shared<VoiceTranscriberEventStream>();
    onQueue<void>(*queue_, [&] { state_->start(config, std::move(socket), document, stream); });
    return stream;
}

void GeminiLiveTranscriber::prepareNext(const GeminiLiveSessionConfig& config, const Document& document,
                                        double lifetimeSeconds) {
    onQueue<void>(*queue_, [&] { state_->prepareNext(config, document, lifetimeSeconds); });
}

void GeminiLiveTranscriber::discardStandby(const Document& document) {
    // Passes the current deadline, so only the document has to match.
    onQueue<void>(*queue_, [&] { state_->discardStandby(document, state_->standbyDeadline); });
}

std::future<void> GeminiLiveTranscriber::sendAudio(std::vector<std::uint8_t> pcm) {
    // The completion is stored in a std::function, which must be copyable; the shared pointer
    // makes that possible for a promise.
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    // Calls made one after another keep their order on the queue, so a finish() that follows takes
    // in the chunks handed over before it.
    queue_->async([this, promise, pcm = std::move(pcm)]() mutable {
        state_->sendAudio(std::move(pcm), [promise] { promise->set_value(); });
    });
    return future;
}

bool GeminiLiveTranscriber::claimedReadySession() {
    return onQueue<bool>(*queue_, [&] { return state_->claimedReadySession; });
}

std::future<std::string> GeminiLiveTranscriber::finish() {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    queue_->async(
        [this, promise] { state_->finish([promise](std::string text) { promise->set_value(std::move(text)); }); });
    return future;
}

std::future<std::string> GeminiLiveTranscriber::finish(const Document& preparingNextIn) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    // The future gets its text after the next standby has been requested, so a start() made right
    // after it can already find that standby.
    queue_->async([this, promise, preparingNextIn] {
        state_->finish(preparingNextIn, [promise](std::string text) { promise->set_value(std::move(text)); });
    });
    return future;
}

std::future<void> GeminiLiveTranscriber::cancel() {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    queue_->async([this, promise] {
        state_->cancel();
        promise->set_value();
    });
    return future;
}

void GeminiLiveTranscriber::cancel(const Document& preparingNextIn) {
    // Blocks until the session is closed and the standby requested, unlike the cancel() that
    // returns a future.
    onQueue<void>(*queue_, [&] { state_->cancel(preparingNextIn); });
}

// Goes through the same start as a dictation, with a transcriber of its own. The key counts as
// working once connected arrives, which is after the setup was acknowledged and the activityStart
// frame sent.
std::optional<VoiceSessionError> GeminiLiveTranscriber::testConnection(
    const std::string& apiKey, std::shared_ptr<VoiceWebSocketTransport> transport, double timeoutSeconds) {
    GeminiLiveTranscriber transcriber(std::move(transport));
    const GeminiLiveSessionConfig config(apiKey, VoiceTranscriptionMode::smart, VoiceLanguageHint::auto_, {}, false,
                                         timeoutSeconds, 1.0);
    auto stream = transcriber.start(config, nullptr, std::nullopt);
    // The setup timer ends every stream, so this wait is bounded.
    while (auto event = stream->next()) {
        if (event->is<VoiceTranscriberEvent::connected>()) {
            transcriber.cancel().wait();
            return std::nullopt;
        }
        if (const auto* failed = std::get_if<VoiceTranscriberEvent::failed>(&event->value)) {
            transcriber.cancel().wait();
            // The error is copied out of the event, which is still alive here; cancelling does not
            // touch it.
            return failed->error;
        }
    }
    transcriber.cancel().wait();
    return VoiceSessionError::connectionFailed("连接在握手完成前关闭");
}

std::string GeminiLiveTranscriber::friendlyNetworkMessage(const VoiceTransportError& error) {
    // The codes below are matched for the network domain alone; errors of other domains keep their
    // own description.
    if (error.domain != VoiceTransportError::Domain::network) return error.description;
    switch (error.code) {
        case VoiceTransportError::secureConnectionFailed:
        case VoiceTransportError::cannotConnectToHost:
        case VoiceTransportError::cannotFindHost: return "无法连接到 Google Gemini 服务（请检查网络环境）";
        case VoiceTransportError::userAuthenticationRequired: return "API Key 无效或未授权";
        case VoiceTransportError::notConnectedToInternet: return "当前无网络连接";
        case VoiceTransportError::timedOut: return "连接超时，请检查网络";
        default: return error.description;
    }
}

}  // namespace pinloom
