/*
 * Turns calls on the input interface into engine actions and answers them from the last frame
 * received. An operation normally runs through perform, which leaves the exchange to send, stores
 * the frame that comes back and notes in pending_ what a replay would need. When an exchange fails
 * in transport, send builds the in-process session and feeds it that list before it runs the
 * failed action there. What callers see comes from shown(), so a locally re-ranked snapshot covers
 * the engine's frame until the next frame is stored. The look-up functions stay outside this path:
 * they talk to the worker with copies of their own.
 */
#include "PinloomIME/session/WorkerInputSession.h"

#include "PinloomCore/bar/CandidateFilter.h"
#include "PinloomCore/ranking/SentenceRanking.h"
#include "engine-program/protocol/InputSessionEngine.h"
#include "platform/Log.h"

namespace pinloom {

using A = EngineRequest::Action;

// Nothing is sent here; open() must succeed before the session is used. The worker must not be
// null, since it is used without a check, while an empty factory is allowed and counts as one that
// builds nothing.
WorkerInputSession::WorkerInputSession(std::shared_ptr<EngineWorker> worker, std::string userDictionary,
                                       FallbackFactory makeFallback, bool abbreviationsEnabled, platform::Uuid id)
    : id_(id),
      worker_(std::move(worker)),
      userDictionary_(std::move(userDictionary)),
      makeFallback_(std::move(makeFallback)),
      abbreviationsEnabled_(abbreviationsEnabled) {}

WorkerInputSession::~WorkerInputSession() {
    // After a switch or a degrade the engine has already failed this session, so no close is sent
    // and destruction does not wait for a deadline.
    if (fallback_ || degraded_) return;
    try {
        // The exception has to end here, because one that leaves a destructor terminates the
        // process.
        worker_->send(A::Close{}, id_, worker_->deadlines().close);
    } catch (const std::exception&) {}
}

bool WorkerInputSession::open() {
    try {
        // Goes to the worker directly and not through send, so a failure here is reported to the
        // caller and never builds an in-process session.
        worker_->send(A::Open{abbreviationsEnabled_}, id_, worker_->deadlines().open);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Needs a non-null fallback_. The dispatcher is made anew for each action, so whatever must last
// from one action to the next lives in the in-process session.
EngineReply WorkerInputSession::dispatchOnFallback(const EngineRequest::Action& action) {
    return InputSessionEngine(*fallback_, userDictionary_).perform(action);
}

bool WorkerInputSession::makeFallback() {
    std::unique_ptr<InputSession> made;
    std::string reason;
    try {
        // An empty factory, a null result and an exception all end in the same failure branch; an
        // exception also adds its text to the log line.
        made = makeFallback_ ? makeFallback_(abbreviationsEnabled_) : nullptr;
    } catch (const std::exception& error) {
        reason = std::string(": ") + error.what();
    }
    if (!made) {
        // Logged once per failure run, not on every key that tries again.
        if (!degraded_) platform::Logger("engine").error("Unable to load fallback Pinloom dictionary bundle" + reason);
        // Nothing can compose now: the composition is dropped and the keys go to the client as typed.
        degraded_ = true;
        pending_.clear();
        frame_ = EngineFrame::empty();
        // shown() prefers this snapshot to frame_, so emptying the frame alone would leave the old
        // candidates visible.
        rankedSnapshot_.reset();
        sentenceReplay_.reset();
        return false;
    }
    degraded_ = false;
    fallback_ = std::move(made);
    // A new session knows nothing of the text before the cursor. It is set here, before send
    // replays anything, so the replayed keys already run with it.
    fallback_->setPrecedingContext(lastPrecedingContext_ ? std::optional<std::string_view>(*lastPrecedingContext_)
                                                         : std::nullopt);
    return true;
}

namespace {

// Changes to personal words are not repeated in process: the engine may already have made them.
bool changesPersonalWords(const EngineRequest::Action& action) {
    return action.as<A::Delete>() || action.as<A::CorrectWords>() || action.as<A::ConfirmEnglish>() ||
           action.as<A::EndEnglishSentence>();
}

}  // namespace

EngineReply WorkerInputSession::send(const EngineRequest::Action& action) {
    if (fallback_) return dispatchOnFallback(action);
    if (degraded_) {
        // The composition was dropped when the session degraded, so a session built now needs no replay.
        if (!makeFallback()) {
            // An empty reply reads as "not applied". For a change to personal words that is not
            // enough, so the caller gets an error.
            if (changesPersonalWords(action)) throw EngineChannelError::disconnected();
            return EngineReply{};
        }
        // Replaces the frame at once, as the action that follows may throw or bring no frame of
        // its own.
        frame_ = EngineFrame(InputSessionEngine(*fallback_));
        return dispatchOnFallback(action);
    }
    std::exception_ptr transportError;
    try {
        return worker_->send(action, id_, worker_->deadlines().action);
    } catch (const EngineChannelError& error) {
        // The engine did answer, so the connection works and the composition there is intact: the
        // error goes to the caller without a switch.
        if (error.errorCase() == EngineChannelError::Case::rejected) throw;
        // Kept beyond the catch block, because the switch comes first and the error may still have
        // to be rethrown after it.
        transportError = std::current_exception();
    } catch (const std::exception&) {
        // An unreadable or unwritable message: a transport failure like any other.
        transportError = std::current_exception();
    }

    // The switch: a fresh in-process session with the same settings, and the composition replayed.
    if (!makeFallback()) {
        if (changesPersonalWords(action)) std::rethrow_exception(transportError);
        return EngineReply{};
    }
    // Replays in the original order; one that fails is skipped and the rest still run. The failing
    // action itself is not in the list, since perform adds an action after send has returned, so
    // it is not applied twice.
    for (const auto& kept : pending_) {
        try {
            dispatchOnFallback(kept);
        } catch (const std::exception&) {}
    }
    const auto* select = action.as<A::Select>();
    // Such a candidate is selected after its sentence look-up has been repeated, because the fresh
    // session has run no look-up of its own.
    if (select && select->item.id.starts_with("beam:") && sentenceReplay_) {
        std::optional<A> lookup;
        {
            // A look-up function may be writing the slot on its background task, so the action is
            // copied under the lock and run after the lock is released.
            std::lock_guard guard(sentenceReplay_->lock);
            lookup = sentenceReplay_->action;
        }
        if (lookup) {
            try {
                dispatchOnFallback(*lookup);
            } catch (const std::exception&) {}
        }
    }
    pending_.clear();
    // Must come before the rethrow below: perform stores nothing when send throws, and the frame
    // of the lost engine would stay on show.
    frame_ = EngineFrame(InputSessionEngine(*fallback_));
    rankedSnapshot_.reset();
    sentenceReplay_.reset();
    if (changesPersonalWords(action)) std::rethrow_exception(transportError);
    return dispatchOnFallback(action);
}

EngineReply WorkerInputSession::perform(const EngineRequest::Action& action) {
    EngineReply reply = send(action);
    // A reply without a frame leaves the shown state, the ranking and the replay list as they
    // were.
    if (!reply.frame) return reply;
    frame_ = std::move(*reply.frame);
    reply.frame.reset();
    rankedSnapshot_.reset();
    sentenceReplay_.reset();
    // With nothing being composed there is nothing to rebuild, so the list starts over and cannot
    // grow from one composition to the next.
    if (frame_.snapshot.composingText.empty()) {
        pending_.clear();
        return reply;
    }
    // After a switch the composition lives in this process and no second switch can follow, so
    // nothing more is recorded.
    if (fallback_) return reply;
    const bool always = action.as<A::Tap>() || action.as<A::EditComposing>() || action.as<A::UndoSegment>() ||
                        action.as<A::CloseChoices>() || action.as<A::CancelAuxiliaryLock>();
    // These count when they changed the composition and handed out no text. After the taps u and i
    // and an applied backspace without text, the list holds three actions, and a replay ends with
    // the u alone.
    const bool whenAppliedWithoutText =
        action.as<A::AppendLiteral>() || action.as<A::Select>() || action.as<A::Expand>() || action.as<A::Backspace>();
    if (always || (whenAppliedWithoutText && reply.applied && !reply.text)) pending_.push_back(action);
    return reply;
}

EngineReply WorkerInputSession::performIgnoringErrors(const EngineRequest::Action& action) {
    try {
        return perform(action);
    } catch (const std::exception&) {
        return EngineReply{};
    }
}

// Call it after perform: the snapshot comes from shown(), as the reply's own frame has been moved
// into the session by then.
CommitResult WorkerInputSession::commitResult(const EngineReply& reply) const {
    CommitResult result;
    result.committedText = reply.text;
    result.didExpandAuxCapsule = reply.expandedAuxiliary;
    result.snapshot = shown();
    result.learnedWords = reply.learnedWords.value_or(std::vector<UserDictDeltaEvent>{});
    return result;
}

std::optional<LengthLookup> WorkerInputSession::lengthLookup(int syllableCount) {
    if (fallback_) return InputSessionEngine(*fallback_).lengthLookup(syllableCount);
    // Checked against the shown snapshot first, so no look-up is handed out when there is no such
    // prefix to ask about.
    if (!lengthPrefix(shown(), syllableCount)) return std::nullopt;
    // The engine answers only for the composition the look-up was made for, which it knows by the
    // whole raw input and the held segments, as for a sentence look-up; it finds the prefix itself.
    return LengthLookup([worker = worker_, id = id_, syllableCount, raw = shown().rawInputText,
                         segments = shown().selectedSegments]() -> std::optional<LengthCandidates> {
        // Runs on captured copies and a shared worker, without touching the session, so it may
        // outlive it. A failure means no answer and does not switch; that is left to the next
        // action that goes through send.
        try {
            return worker->send(A::LookupLength{syllableCount, raw, segments}, id, worker->deadlines().lookup)
                .lengthCandidates;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
}

bool WorkerInputSession::hasRankingContext() const { return pinloom::hasRankingContext(lastPrecedingContext_); }

std::optional<SentenceLookup> WorkerInputSession::sentenceLookup(bool continuing) {
    if (fallback_) return InputSessionEngine(*fallback_).sentenceLookup(continuing);
    const CandidateBarSnapshot& snapshot = shown();
    if (!worker_->supportsSentenceLookup() || rankingSkip(snapshot, continuing, false) ||
        snapshot.firstScreenSlots.empty())
        return std::nullopt;
    // The list was found non-empty above. Three syllables need exactly 6 characters of raw input;
    // with 7, a half-typed syllable is left over and no look-up is made. Testing for at least 3
    // first also keeps a negative count out of the unsigned product.
    const CandidateItem& first = snapshot.firstScreenSlots.front();
    // The first candidate must cover the whole input as complete two-key syllables.
    if (first.segmentInput || first.consumedSyllableCount < 3 ||
        size_t(first.consumedSyllableCount) * 2 != snapshot.rawInputText.size())
        return std::nullopt;
    // Each look-up gets a new slot. A function handed out earlier still holds its old one, so a
    // late answer for a previous frame cannot reach a replay.
    sentenceReplay_ = std::make_shared<ReplaySlot>();
    return SentenceLookup(
        [worker = worker_, id = id_, raw = snapshot.rawInputText, segments = snapshot.selectedSegments, continuing,
         slot = sentenceReplay_](
            int end, const std::map<int, std::vector<std::string>>& preferred) -> std::optional<SentenceBatch> {
            const A action = A::LookupSentence{end, preferred, raw, segments, continuing};
            std::optional<SentenceBatch> batch;
            try {
                batch = worker->send(action, id, worker->deadlines().lookup).sentenceBatch;
            } catch (const std::exception&) {
                return std::nullopt;
            }
            // Records the look-up that spans the whole input: for 8 raw characters that is end 4,
            // while end 3 is answered but not kept.
            if (batch && size_t(end) * 2 == raw.size()) {
                std::lock_guard guard(slot->lock);
                slot->action = action;
            }
            return batch;
        });
}

std::vector<CandidateItem> WorkerInputSession::sentenceAlternatives(bool continuing) {
    return pinloom::sentenceAlternatives(shown(), continuing, hasRankingContext());
}

std::map<std::string, double> WorkerInputSession::sentenceRankingWeights() const {
    return frame_.rankingWeights.value_or(std::map<std::string, double>{});
}

std::optional<CandidateBarSnapshot> WorkerInputSession::promoteSentence(const CandidateItem& item,
                                                                        const std::vector<CandidateItem>& alternatives,
                                                                        const CandidateBarSnapshot& in, bool continuing,
                                                                        const std::optional<SentenceBatch>& batch) {
    // The ranking was worked out for `in`. If the shown snapshot has changed since, the result
    // belongs to an older composition and is dropped.
    if (!(shown() == in)) return std::nullopt;
    auto promoted = promotingSentence(in, item, alternatives, continuing, batch, hasRankingContext());
    // Held beside frame_ and not written into it. commitTopCandidate reads it, and the next stored
    // frame discards it.
    if (promoted) rankedSnapshot_ = promoted;
    return promoted;
}

void WorkerInputSession::setAbbreviationsEnabled(bool enabled) {
    const bool changed = enabled != abbreviationsEnabled_;
    // Set before the exchange, because a switch during that exchange passes this field to the
    // factory.
    abbreviationsEnabled_ = enabled;
    if (changed) performIgnoringErrors(A::SetAbbreviations{enabled});
}

// The path is not used: the action carries none, and the in-process dispatcher gets the one given
// at construction.
void WorkerInputSession::reloadUserDictionary(const std::string&) { performIgnoringErrors(A::ReloadDictionary{}); }

void WorkerInputSession::setPrecedingContext(const std::optional<std::string>& text) {
    // Empty text and no text become the same value, so going from one to the other is no change.
    std::optional<std::string> value = text && !text->empty() ? text : std::nullopt;
    if (value == lastPrecedingContext_) return;
    lastPrecedingContext_ = std::move(value);
    if (fallback_) {
        fallback_->setPrecedingContext(lastPrecedingContext_ ? std::optional<std::string_view>(*lastPrecedingContext_)
                                                             : std::nullopt);
        hasPendingContextUpdate_ = false;
    } else {
        // Waits for the next tap, which carries it along and saves an exchange of its own.
        hasPendingContextUpdate_ = true;
    }
}

CandidateBarSnapshot WorkerInputSession::handleTap(const KeyTapEvent& tap) {
    const auto context = hasPendingContextUpdate_ ? EngineRequest::ContextUpdate::set(lastPrecedingContext_)
                                                  : EngineRequest::ContextUpdate::unchanged();
    // Cleared before sending. If the exchange ends in a switch the text is not lost, since
    // makeFallback takes it from lastPrecedingContext_.
    hasPendingContextUpdate_ = false;
    performIgnoringErrors(A::Tap{tap.exactKey, tap.typedKey, tap.timestamp, context});
    return shown();
}

std::optional<CandidateBarSnapshot> WorkerInputSession::appendLiteral(const std::string& text,
                                                                      bool hasNumberedCandidate) {
    // Only a digit or a literal symbol can be one: anything else (every letter typed while composing)
    // goes on to be a tap without an exchange with the engine first.
    if (!InputSession::isLiteralCharacter(text)) return std::nullopt;
    if (performIgnoringErrors(A::AppendLiteral{text, hasNumberedCandidate}).applied) return shown();
    return std::nullopt;
}

CandidateBarSnapshot WorkerInputSession::editComposingUnits(int start, int end, const std::string& replacement) {
    performIgnoringErrors(A::EditComposing{start, end, replacement});
    return shown();
}

CandidateBarSnapshot WorkerInputSession::previewCompositionDeletion(int start, int end) {
    try {
        // Uses send and not perform, so a preview neither replaces the shown frame nor enters the
        // replay list.
        if (auto preview = send(A::PreviewDeletion{start, end}).preview) return *preview;
    } catch (const std::exception&) {}
    return CandidateBarSnapshot::empty();
}

BackspaceAction WorkerInputSession::handleBackspace() {
    const EngineReply reply = performIgnoringErrors(A::Backspace{});
    // Text together with a count means a correction to take back in the client, and this is tested
    // before `applied`.
    if (reply.text && reply.deleteCharacters)
        return BackspaceAction::undoSpatialCorrection(*reply.deleteCharacters, *reply.text, shown());
    if (reply.applied) return BackspaceAction::updatedComposing(shown());
    // Also reached on an error or while degraded, so the key still deletes something in the
    // client.
    return BackspaceAction::deleteBackwardInHost();
}

void WorkerInputSession::reset() { performIgnoringErrors(A::Reset{}); }

CommitResult WorkerInputSession::selectCandidate(const CandidateItem& item) {
    // A failure shows as a result without committed text and with the current snapshot, unlike
    // expandFoldedCandidate, which returns nothing.
    return commitResult(performIgnoringErrors(A::Select{item, std::nullopt}));
}

std::optional<CommitResult> WorkerInputSession::expandFoldedCandidate(const CandidateItem& item) {
    const EngineReply reply = performIgnoringErrors(A::Expand{item});
    if (!reply.applied) return std::nullopt;
    return commitResult(reply);
}

bool WorkerInputSession::canDeleteUserCandidate(const CandidateItem& item) const {
    return frame_.deletableIDs.count(item.id) > 0;
}

std::optional<CandidateBarSnapshot> WorkerInputSession::deleteUserCandidate(const CandidateItem& item) {
    // Errors are let through here: an exception means the outcome is unknown or refused, while an
    // empty result means the deletion was answered as not applied.
    if (perform(A::Delete{item}).applied) return shown();
    return std::nullopt;
}

void WorkerInputSession::applyCorrection(const std::vector<UserDictDeltaEvent>& events) {
    // An answer of "not applied" is turned into an exception too, so a normal return means the
    // correction was made.
    if (!perform(A::CorrectWords{events}).applied) throw EngineChannelError::invalidMessage();
}

std::optional<CommitResult> WorkerInputSession::commitTopCandidate() {
    // The engine never learns a re-ranked order, so the ranked first slot is selected by name.
    const A action = rankedSnapshot_ && !rankedSnapshot_->firstScreenSlots.empty()
                         ? A(A::Select{rankedSnapshot_->firstScreenSlots.front(), true})
                         : A(A::CommitTop{});
    // The action owns a copy of the ranked slot, which matters because perform clears
    // rankedSnapshot_ before it has finished reading the action.
    const EngineReply reply = performIgnoringErrors(action);
    if (!reply.applied) return std::nullopt;
    return commitResult(reply);
}

std::optional<std::string> WorkerInputSession::takeRawInput() { return performIgnoringErrors(A::TakeRaw{}).text; }

CandidateBarSnapshot WorkerInputSession::undoSelectedSegment() {
    performIgnoringErrors(A::UndoSegment{});
    return shown();
}

CandidateBarSnapshot WorkerInputSession::closeChoices() {
    performIgnoringErrors(A::CloseChoices{});
    return shown();
}

CandidateBarSnapshot WorkerInputSession::cancelAuxiliaryLock() {
    performIgnoringErrors(A::CancelAuxiliaryLock{});
    return shown();
}

void WorkerInputSession::confirmEnglish(const std::string& word, bool withinSentence) {
    // On a transport failure send switches and then rethrows without repeating the word in
    // process; the error ends here and the session carries on. endEnglishSentence works the same
    // way.
    performIgnoringErrors(A::ConfirmEnglish{word, withinSentence});
}

// Not counted as a change to personal words, so after a switch it is run again in process.
void WorkerInputSession::noteEnglishSpace() { performIgnoringErrors(A::NoteEnglishSpace{}); }

void WorkerInputSession::endEnglishSentence(bool learning) { performIgnoringErrors(A::EndEnglishSentence{learning}); }

}  // namespace pinloom
