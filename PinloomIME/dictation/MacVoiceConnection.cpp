/*
 * Drives one live transcriber from the main loop without blocking it, and records which input
 * session its warm connection is held for. Blocking calls go to two serial queues, one for
 * discards, cancels and claims and one for finishes, and their results are posted back to the main
 * loop, where the owner and the pending count are read and written. Posted work reaches the
 * connection through a shared cell that the destructor nulls, so a late result is dropped. The
 * link class turns the transcriber's futures into waits with a time limit.
 */
#include "PinloomIME/dictation/MacVoiceConnection.h"

#include "PinloomVoice/session/VoiceDictationSession.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"

#include <chrono>
#include <exception>

namespace pinloom {

namespace {

const platform::Logger& log() {
    static const platform::Logger logger("dictation");
    return logger;
}

}  // namespace

GeminiLiveLink::GeminiLiveLink(std::shared_ptr<GeminiLiveTranscriber> live) : live_(std::move(live)) {}

void GeminiLiveLink::discardStandby(const platform::Uuid& document) { live_->discardStandby(document.string()); }

std::optional<std::string> GeminiLiveLink::finish(const std::optional<platform::Uuid>& preparingNextIn) {
    std::future<std::string> text = preparingNextIn ? live_->finish(preparingNextIn->string()) : live_->finish();
    // The transcriber gives up on the final text after its own finalize limit; this bound only keeps
    // a transcriber that never answers from holding the dictation in finalizing.
    if (text.wait_for(std::chrono::duration<double>(finishTimeoutSeconds)) != std::future_status::ready) {
        log().warning("the live transcriber did not finish in time");
        return std::nullopt;
    }
    // `get` rethrows what the transcriber stored in the future. It becomes none here, so callers
    // treat a failure and a timeout alike.
    try {
        return text.get();
    } catch (const std::exception& error) {
        log().warning(std::string("the live transcriber's finish failed: ") + error.what());
        return std::nullopt;
    }
}

// With a document the call returns without waiting. Without one it holds the queue until the close
// is done or the limit has passed, so the next chore does not start in the middle of it.
void GeminiLiveLink::cancel(const std::optional<platform::Uuid>& preparingNextIn) {
    if (preparingNextIn) {
        live_->cancel(preparingNextIn->string());
        return;
    }
    auto done = live_->cancel();
    if (done.wait_for(std::chrono::duration<double>(finishTimeoutSeconds)) != std::future_status::ready)
        log().warning("the live transcriber did not cancel in time");
}

MacVoiceConnection::MacVoiceConnection(platform::MainLoop& loop, std::shared_ptr<MacVoiceLive> live)
    : loop_(loop),
      live_(std::move(live)),
      chores_(std::make_unique<platform::SerialQueue>("dictation.connection")),
      finishes_(std::make_unique<platform::SerialQueue>("dictation.finish")),
      self_(std::make_shared<MacVoiceConnection*>(this)) {}

// Nulling the cell comes first, because jobs still running on the queues may post back while the
// threads are being joined.
MacVoiceConnection::~MacVoiceConnection() {
    *self_ = nullptr;
    // The queues run what is already queued and join their threads; nothing reaches back here.
    finishes_.reset();
    chores_.reset();
}

// The count goes up here and down in a posted callback, both on the main loop, so a plain int is
// enough. The catch matters for it too: a chore that throws still gets to the post that lowers the
// count.
void MacVoiceConnection::queueChore(std::function<void()> chore) {
    ++pendingChores_;
    std::weak_ptr<MacVoiceConnection*> self = self_;
    chores_->async([self, chore = std::move(chore), &loop = loop_] {
        try {
            chore();
        } catch (const std::exception& error) {
            log().warning(std::string("a live connection chore failed: ") + error.what());
        }
        loop.post([self] {
            if (auto alive = self.lock(); alive && *alive) --(*alive)->pendingChores_;
        });
    });
}

void MacVoiceConnection::releaseStandby(const std::optional<platform::Uuid>& owner) {
    if (!standbyOwner_) return;
    if (owner && *owner != *standbyOwner_) return;
    const platform::Uuid old = *standbyOwner_;
    // The owner is forgotten at once, while the discard runs later. In between, `hasPendingChore`
    // is what tells that the transcriber is still busy with the old standby.
    standbyOwner_.reset();
    queueChore([live = live_, old] { live->discardStandby(old); });
}

void MacVoiceConnection::claimStandby(const std::shared_ptr<VoiceDictationSession>& dictation,
                                      const platform::Uuid& sessionID, std::shared_ptr<DictationTask> task,
                                      std::function<void()> done) {
    std::weak_ptr<MacVoiceConnection*> self = self_;
    std::weak_ptr<VoiceDictationSession> weakDictation = dictation;
    // Once every chore queued so far has run, decide on the main loop.
    auto decide = [self, weakDictation, sessionID, task, done = std::move(done)] {
        auto alive = self.lock();
        if (!alive || !*alive || task->cancelled) return;
        // With no owner this comparison is false, so the dictation starts cold.
        MacVoiceConnection& connection = **alive;
        // A dictation that takes over the standby kept for its own input session starts warm.
        const bool warm = connection.standbyOwner_ == sessionID;
        // The claim uses up the standby: the owner is cleared here, and a later release finds
        // nothing to drop. The task is checked again because a discard may have run since the
        // decision.
        auto settle = [self, weakDictation, sessionID, task, done, warm] {
            auto alive = self.lock();
            if (!alive || !*alive || task->cancelled) return;
            (*alive)->standbyOwner_.reset();
            if (auto dictation = weakDictation.lock()) {
                dictation->standbyDocument = sessionID.string();
                dictation->setWarmStart(warm);
            }
            done();
        };
        if (connection.standbyOwner_ && *connection.standbyOwner_ != sessionID) {
            const platform::Uuid previous = *connection.standbyOwner_;
            // Queued directly rather than through `queueChore`, since `settle` has to follow the
            // discard. It is posted even when the discard throws, so the dictation still starts.
            connection.chores_->async([live = connection.live_, previous, settle, &loop = connection.loop_] {
                try {
                    live->discardStandby(previous);
                } catch (const std::exception& error) {
                    log().warning(std::string("discarding a standby failed: ") + error.what());
                }
                loop.post(settle);
            });
            return;
        }
        settle();
    };
    // An empty job used as a barrier: the queue is serial, so it posts `decide` after the chores
    // queued earlier.
    chores_->async([&loop = loop_, decide = std::move(decide)] { loop.post(decide); });
}

void MacVoiceConnection::finish(const platform::Uuid& sessionID, std::shared_ptr<DictationTask> task,
                                std::function<void(std::optional<std::string>)> done) {
    std::weak_ptr<MacVoiceConnection*> self = self_;
    finishes_->async([live = live_, sessionID, task, done = std::move(done), self, &loop = loop_] {
        std::optional<std::string> text;
        try {
            text = live->finish(sessionID);
        } catch (const std::exception& error) {
            log().warning(std::string("finishing the live transcription failed: ") + error.what());
        }
        loop.post([self, sessionID, task, done, text] {
            auto alive = self.lock();
            if (!alive || !*alive) return;
            // A dictation ended meanwhile has its task cancelled, and `cancel` has already set the
            // owner. Recording it here would overwrite that newer value.
            if (!task->cancelled) (*alive)->standbyOwner_ = sessionID;
            done(text);
        });
    });
}

void MacVoiceConnection::finishWithoutStandby(std::shared_ptr<DictationTask> task,
                                              std::function<void(std::optional<std::string>)> done) {
    std::weak_ptr<MacVoiceConnection*> self = self_;
    finishes_->async([live = live_, task, done = std::move(done), self, &loop = loop_] {
        std::optional<std::string> text;
        try {
            text = live->finish(std::nullopt);
        } catch (const std::exception& error) {
            log().warning(std::string("finishing the live transcription failed: ") + error.what());
        }
        loop.post([self, done, text] {
            auto alive = self.lock();
            if (!alive || !*alive) return;
            done(text);
        });
    });
}

void MacVoiceConnection::cancel(const std::optional<platform::Uuid>& preparingNextIn) {
    // Set before the chore runs, so a claim made right after this call already sees the new owner;
    // none clears it.
    standbyOwner_ = preparingNextIn;
    queueChore([live = live_, preparingNextIn] { live->cancel(preparingNextIn); });
}

}  // namespace pinloom
