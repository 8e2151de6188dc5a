/*
 * Runs one dictation at a time, from the trigger to the committed text. `begin` checks settings
 * and key, creates the session and posts the start-up, which asks for the microphone, claims the
 * standby and connects the audio engine to the session's stream. Levels and transcriber events
 * move `state_`, which the panel shows. `finish` drains the audio, fetches the final text and
 * hands the review to the target. `end`, `interrupt` and `fail` cut this short through `reset`, so
 * callbacks arriving later find their session or task gone and return.
 */
#include "PinloomIME/dictation/MacVoiceDictationCoordinator.h"

#include "PinloomIME/audio/MacAudioCaptureEngine.h"
#include "PinloomVoice/live/URLSessionWebSocketTransport.h"
#include "PinloomVoice/refinement/GeminiDictationEditor.h"
#include "platform/Log.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace pinloom {

namespace {

const platform::Logger& log() {
    static const platform::Logger logger("dictation");
    return logger;
}

template <typename Case>
bool is(const VoiceSessionState& state) {
    return state.is<Case>();
}

}  // namespace

MacVoiceDictationCoordinator::MacVoiceDictationCoordinator(platform::MainLoop& loop, VoiceSecretStore secretStore,
                                                           SharedStorageLocations sharedLocations, Services services)
    : loop_(loop),
      secretStore_(std::move(secretStore)),
      sharedLocations_(std::move(sharedLocations)),
      services_(std::move(services)),
      recovery_(loop, recoveryLifetimeSeconds),
      self_(std::make_shared<MacVoiceDictationCoordinator*>(this)) {
    // Services left empty get their defaults in this constructor, so later code calls
    // `loadSettings`, `refine`, `backend_` and `panel_` without checking them. `toast` gets no
    // default and is tested in `showToast`.
    if (!services_.loadSettings)
        services_.loadSettings = [] { return VoiceSettings::load(PinloomSharedIdentifiers::appGroupID); };
    backend_ = services_.audioBackend ? services_.audioBackend : audio::MacAudioCaptureEngine::defaultBackend();
    // The engine shares `backend_` with `startUp`, so permission is asked of the same backend that
    // records.
    audioEngine_ = std::make_unique<audio::MacAudioCaptureEngine>(backend_);
    auto live = services_.live;
    if (!live) {
        live = std::make_shared<GeminiLiveLink>(
            std::make_shared<GeminiLiveTranscriber>(std::make_shared<URLSessionWebSocketTransport>()));
    }
    connection_ = std::make_unique<MacVoiceConnection>(loop, std::move(live));
    panel_ = services_.panel ? services_.panel : std::make_shared<NullDictationPanel>();
    if (!services_.refine) {
        services_.refine = [](const std::string& text, const std::string& key, std::stop_token stop) {
            return GeminiDictationEditor::refine(text, key, stop);
        };
    }
}

// Callbacks still waiting on the main loop look through `self_` before they touch the coordinator,
// so nulling it turns them into no-ops.
MacVoiceDictationCoordinator::~MacVoiceDictationCoordinator() {
    *self_ = nullptr;
    // The microphone first: its handler must not yield into a stream that is going away.
    audioEngine_->stop();
    if (audioStreamContinuation_) audioStreamContinuation_->finish();
    if (dictation_) dictation_->stopStreaming();
    watchdog_.cancel();
}

imk::Rect MacVoiceDictationCoordinator::cursorRect() const {
    if (target_ && target_->cursorRect) return target_->cursorRect();
    return {};
}

void MacVoiceDictationCoordinator::showToast(const std::string& text, const imk::Rect& near, double seconds) {
    if (services_.toast) services_.toast(text, near, seconds);
}

// Takes the target as an argument because `begin` has not stored it in `target_` yet, so
// `cursorRect()` would not know it. No dictation follows a refusal, so whatever standby exists is
// released.
void MacVoiceDictationCoordinator::refuse(const SessionTarget& target, const std::string& message, double seconds) {
    connection_->releaseStandby(std::nullopt);
    showToast(message, target.cursorRect ? target.cursorRect() : imk::Rect{}, seconds);
}

// Begin.

void MacVoiceDictationCoordinator::begin(SessionTarget target, bool handsFree,
                                         std::optional<MacVoicePreparation> preparation) {
    // Ended without a standby, which also queues a cancel chore. The early connection further down
    // is therefore skipped when one dictation replaces another, and the stream opens after the
    // claim instead.
    if (state_.isActive()) end(false);

    const VoiceSettings settings = services_.loadSettings();
    if (!settings.isEnabled) {
        refuse(target, voiceOffMessage, voiceOffToastSeconds);
        return;
    }
    const std::optional<std::string> apiKey = secretStore_.loadAPIKey();
    if (!apiKey) {
        refuse(target, missingKeyMessage, missingKeyToastSeconds);
        return;
    }

    // Vocabulary prepared ahead is used only if the settings are still equal to those it was
    // prepared with; otherwise that preparation is called off.
    std::optional<VoiceDictationSession::VocabularyTask> vocabulary;
    if (preparation) {
        if (preparation->settings == settings) vocabulary = preparation->vocabulary;
        else preparation->cancel();
    }

    auto dictation = VoiceDictationSession::create(loop_, settings, sharedLocations_, std::move(vocabulary),
                                                   loop_.now(), services_.session);
    // A new dictation gives up the draft kept from an earlier one that failed or was interrupted.
    recovery_.clear();
    dictation->context = target.context;
    dictation->recentContext = target.recentContext;

    // Callbacks hold this weak cell instead of `this`: the lock fails or yields null once the
    // coordinator is gone.
    std::weak_ptr<MacVoiceDictationCoordinator*> self = self_;
    panel_->setOnReview([self] {
        if (auto alive = self.lock(); alive && *alive) (*alive)->finish(true);
    });

    activeSessionID_ = target.sessionID;
    target_ = target;
    dictation_ = dictation;

    // Build the configuration and open the connection while the microphone permission is asked. Not
    // while a chore on the transcriber is still queued or a standby of another input session is still
    // to be discarded: those come first, and a socket opened meanwhile would drop a standby this
    // session could take. A standby kept for this session is named, so the transcriber keeps it.
    const std::optional<platform::Uuid>& owner = connection_->standbyOwner();
    // With no chore pending and no owner, or this session as owner, the connection opens now. With
    // another session as owner, `claimStandby` discards that standby first and `startStreaming`
    // follows it.
    if (!connection_->hasPendingChore() && (!owner || *owner == target.sessionID)) {
        if (owner) dictation->standbyDocument = target.sessionID.string();
        dictation->prepareStreaming(*apiKey, connection_->live().transcriber());
    }

    std::weak_ptr<VoiceDictationSession> weakDictation = dictation;
    // The session stores this callback, so capturing the session strongly would make it keep
    // itself alive. Only a listening dictation falls back to buffering; `handleLevel` or an
    // `audioStreaming` event brings it back.
    dictation->onStreamStalled = [self, weakDictation] {
        auto alive = self.lock();
        auto session = weakDictation.lock();
        if (!alive || !*alive || !session) return;
        MacVoiceDictationCoordinator& coordinator = **alive;
        if (coordinator.dictation_ != session || !is<VoiceSessionState::listening>(coordinator.state_)) return;
        coordinator.state_ = VoiceSessionState::buffering{};
        coordinator.updatePanel();
    };

    isLockedHandsFree_ = handsFree;
    // `finish`, `end` and `fail` leave this flag true, and `reset` does not touch it. Without
    // clearing it here, the start-up and the level handler would return at once.
    finishRequested_ = false;
    state_ = VoiceSessionState::connecting{};
    updatePanel();

    auto task = std::make_shared<DictationTask>();
    startupTask_ = task;
    // Posted so that `begin` returns with the panel already updated, before permission is asked.
    // `target` is moved only here, after the copies above were taken from it.
    loop_.post([self, weakDictation, target = std::move(target), apiKey = *apiKey, settings, task] {
        auto alive = self.lock();
        auto session = weakDictation.lock();
        if (!alive || !*alive || !session) return;
        (*alive)->startUp(session, target, apiKey, settings, task);
    });
}

// The start-up task: permission, the standby, streaming, the microphone and its watchdog.
void MacVoiceDictationCoordinator::startUp(std::shared_ptr<VoiceDictationSession> dictation, SessionTarget target,
                                           std::string apiKey, VoiceSettings settings,
                                           std::shared_ptr<DictationTask> task) {
    // A start-up is stale when its task was called off, when another dictation took its place, or
    // when a finish was requested.
    auto current = [this, task, dictation] { return !task->cancelled && dictation_ == dictation && !finishRequested_; };
    const bool granted = backend_->requestAccess();
    if (!current()) return;
    if (!granted) {
        fail(VoiceSessionError::of(VoiceSessionError::Case::microphonePermissionDenied));
        return;
    }

    std::weak_ptr<MacVoiceDictationCoordinator*> self = self_;
    std::weak_ptr<VoiceDictationSession> weakDictation = dictation;
    connection_->claimStandby(dictation, target.sessionID, task, [self, weakDictation, apiKey, settings, task] {
        auto alive = self.lock();
        auto dictation = weakDictation.lock();
        if (!alive || !*alive || !dictation) return;
        MacVoiceDictationCoordinator& coordinator = **alive;
        // The claim may have waited for chores, so the conditions tested after the permission
        // request are tested again.
        if (task->cancelled || coordinator.dictation_ != dictation || coordinator.finishRequested_) return;

        // Comparing the session drops events of an earlier dictation that arrive after a new one
        // has begun.
        auto onEvent = [self, weakDictation](const VoiceTranscriberEvent& event) {
            auto alive = self.lock();
            auto session = weakDictation.lock();
            if (!alive || !*alive || !session || (*alive)->dictation_ != session) return;
            (*alive)->handleEvent(event);
        };
        auto onEnd = [self, weakDictation] {
            auto alive = self.lock();
            auto session = weakDictation.lock();
            if (!alive || !*alive || !session) return;
            MacVoiceDictationCoordinator& coordinator = **alive;
            // A stream that ends after a finish was requested is expected; one that ends before is
            // an interruption, and its text goes to recovery.
            if (coordinator.dictation_ == session && !coordinator.finishRequested_) coordinator.interrupt();
        };
        auto input = dictation->startStreaming(apiKey, coordinator.connection_->live().transcriber(),
                                               coordinator.services_.refine, onEvent, onEnd);
        // Kept so that `finish` and `reset` can close the stream. The audio handler has its own
        // copy and never reads this member.
        coordinator.audioStreamContinuation_ = input;

        // Runs on the audio thread: it touches nothing of the coordinator, only the stream it was
        // made with and the main loop.
        auto chunkHandler = [input, self, weakDictation, &loop = coordinator.loop_](const std::vector<uint8_t>& chunk,
                                                                                    float level) {
            // An empty chunk does not count as sound from the microphone, so it neither leaves the
            // connecting state nor disarms the watchdog.
            if (chunk.empty()) return;
            input->yield(chunk);
            loop.post([self, weakDictation, level] {
                auto alive = self.lock();
                auto session = weakDictation.lock();
                if (!alive || !*alive || !session || (*alive)->dictation_ != session) return;
                (*alive)->handleLevel(level);
            });
        };
        try {
            // An empty or failed start ends in `fail`, which also stops the engine and closes the
            // stream stored above.
            coordinator.audioEngine_->start(settings.macInputDeviceUID, chunkHandler);
        } catch (const audio::AudioCaptureFailure& failure) {
            coordinator.fail(failure.error);
            return;
        } catch (const std::exception& error) {
            coordinator.fail(VoiceSessionError::audioCaptureFailed(error.what()));
            return;
        }
        if (task->cancelled || coordinator.dictation_ != dictation) return;
        // Disarmed by the first chunk (which cancels the start-up task) or by the end of the dictation.
        coordinator.watchdog_ = coordinator.loop_.postAfter(startWatchdogSeconds, [self, weakDictation, task] {
            auto alive = self.lock();
            auto session = weakDictation.lock();
            if (!alive || !*alive || !session || task->cancelled) return;
            MacVoiceDictationCoordinator& coordinator = **alive;
            // The first chunk moves the state out of connecting, so still being there means that
            // no chunk has been handled since the engine started.
            if (coordinator.dictation_ != session || !is<VoiceSessionState::connecting>(coordinator.state_)) return;
            coordinator.fail(VoiceSessionError::audioCaptureFailed(microphoneTimeoutMessage));
        });
    });
}

// Audio and events.

void MacVoiceDictationCoordinator::handleLevel(float level) {
    // Each chunk's level passes through here. Say the state is connecting and `readyLevel` gives
    // none: it becomes buffering and the panel is redrawn. A second chunk, still not ready,
    // changes nothing. Once `readyLevel` gives 0.4, the state becomes listening at 0.4 and the
    // panel is redrawn again.
    if (!dictation_ || finishRequested_) return;
    dictation_->capturedAudio(level);
    if (is<VoiceSessionState::connecting>(state_) || is<VoiceSessionState::buffering>(state_)) {
        if (startupTask_) {
            // Sound has arrived, so the start-up is over. The watchdog holds the same task and
            // would also stop on its cancelled flag.
            startupTask_->cancel();
            startupTask_.reset();
        }
        watchdog_.cancel();
        if (const auto ready = dictation_->readyLevel()) {
            dictation_->markReady();
            state_ = VoiceSessionState::listening{*ready};
        } else if (is<VoiceSessionState::connecting>(state_)) {
            state_ = VoiceSessionState::buffering{};
        } else {
            return;
        }
        updatePanel();
        return;
    }
    if (is<VoiceSessionState::listening>(state_)) {
        state_ = VoiceSessionState::listening{level};
        // While the bar is visible only its meter moves, which spares a full update per chunk. A
        // hidden bar is brought back with the whole state.
        if (panel_->isVisible()) panel_->showLevel(level);
        else updatePanel();
    }
}

void MacVoiceDictationCoordinator::handleEvent(const VoiceTranscriberEvent& event) {
    if (const auto* transcript = std::get_if<VoiceTranscriberEvent::transcript>(&event.value)) {
        // The panel is redrawn only when the session reports that the preview changed.
        if (dictation_->updatePreview(transcript->update)) updatePanel();
    } else if (const auto* failed = std::get_if<VoiceTranscriberEvent::failed>(&event.value)) {
        fail(failed->error);
    } else if (event.is<VoiceTranscriberEvent::audioStreaming>()) {
        // While connecting, no chunk has been handled yet, so the event is ignored and
        // `handleLevel` makes the move later. While buffering, either of the two may be the one
        // that finds the session ready.
        if (!is<VoiceSessionState::buffering>(state_)) return;
        if (const auto ready = dictation_->readyLevel()) {
            dictation_->markReady();
            state_ = VoiceSessionState::listening{*ready};
            updatePanel();
        }
    }
}

// The panel.

std::string MacVoiceDictationCoordinator::triggerKeyPrefix(const VoiceSettings& settings) {
    // Voice input switched off, or started from the menu only, has no key to name, so the hint
    // then begins with the Enter key.
    if (!settings.isEnabled) return {};
    switch (settings.macTriggerMode) {
        case MacVoiceTriggerMode::rightOption: return "再按 右 Alt 或";
        case MacVoiceTriggerMode::fnKey: return "再按 右 Ctrl 或";
        case MacVoiceTriggerMode::menuOnly: return {};
    }
    return {};
}

std::string MacVoiceDictationCoordinator::hint(const VoiceSessionState& state, bool lockedHandsFree,
                                               const VoiceSettings& settings) {
    // Waiting states come first, since text cannot be committed in them whichever way the
    // dictation was started. When hands-free, `rightOption` gives "再按 右 Alt 或回车上屏 · Tab 校对 · Esc
    // 取消".
    if (is<VoiceSessionState::connecting>(state) || is<VoiceSessionState::resuming>(state) ||
        is<VoiceSessionState::buffering>(state))
        return lockedHandsFree ? "请稍候 · Esc 取消" : "请按住等待 · Esc 取消";
    if (is<VoiceSessionState::finalizing>(state)) return "正在整理听写…";
    if (!lockedHandsFree) return "松开上屏 · Tab 校对 · Esc 取消";
    return triggerKeyPrefix(settings) + "回车上屏 · Tab 校对 · Esc 取消";
}

void MacVoiceDictationCoordinator::updatePanel() {
    if (!dictation_) return;
    const VoiceSettings& settings = dictation_->settings();
    panel_->update(state_, settings.transcriptionMode, dictation_->previewText(),
                   hint(state_, isLockedHandsFree_, settings), cursorRect());
}

// Finish, end, interrupt, failure.

void MacVoiceDictationCoordinator::finish(bool review) {
    // A second finish is ignored while the first is under way. While connecting no audio has been
    // handled, so there is nothing to transcribe; the dictation just ends, and its connection may
    // be kept as a standby.
    if (!state_.isActive() || finishRequested_ || !dictation_) return;
    if (is<VoiceSessionState::connecting>(state_)) {
        end(true);
        return;
    }
    // A local reference, because `end` below clears `dictation_`.
    auto dictation = dictation_;
    dictation->markFinish();
    // Set before the engine stops and the stream closes. Otherwise the stream's end would be taken
    // for an interruption, and late levels would still change the state.
    finishRequested_ = true;
    // The engine hands over its last shorter chunk before it returns, so the stream still gets it.
    audioEngine_->stop();
    if (audioStreamContinuation_) {
        audioStreamContinuation_->finish();
        audioStreamContinuation_.reset();
    }
    state_ = VoiceSessionState::finalizing{};
    panel_->showFinishing();
    std::weak_ptr<MacVoiceDictationCoordinator*> self = self_;
    dictation->showFinalizationProgress([self] {
        if (auto alive = self.lock(); alive && *alive) (*alive)->updatePanel();
    });
    if (!target_) {
        end(false);
        return;
    }

    auto task = std::make_shared<DictationTask>();
    finishTask_ = task;
    std::weak_ptr<VoiceDictationSession> weakDictation = dictation;
    // Copied, because `reset` clears `target_` before the target's callbacks run.
    const SessionTarget target = *target_;
    // Asked again after each wait. It returns null once the task was cancelled, the session
    // replaced or the coordinator destroyed; the pointer is meant for the current callback and is
    // not kept across a wait.
    auto stillCurrent = [self, weakDictation, task]() -> MacVoiceDictationCoordinator* {
        auto alive = self.lock();
        auto session = weakDictation.lock();
        if (!alive || !*alive || !session || task->cancelled || (*alive)->dictation_ != session) return nullptr;
        return *alive;
    };
    // The session gives up waiting for the audio to drain after its own limit, so this always comes.
    dictation->waitForAudio([stillCurrent, weakDictation, task, target, review](bool) {
        MacVoiceDictationCoordinator* coordinator = stillCurrent();
        if (!coordinator) return;
        auto session = weakDictation.lock();
        // The connection calls this even for a cancelled task, so the check inside is what keeps
        // the text of a cancelled dictation from being inserted.
        auto gotText = [stillCurrent, weakDictation, task, target, review](std::optional<std::string> text) {
            MacVoiceDictationCoordinator* coordinator = stillCurrent();
            if (!coordinator) return;
            if (!text) {
                // No final text within the limit: keep what was shown rather than lose it.
                coordinator->fail(VoiceSessionError::of(VoiceSessionError::Case::sessionTimeout));
                return;
            }
            auto session = weakDictation.lock();
            session->finishReview(*text, [stillCurrent, task, target, review](std::optional<VoiceReview> result) {
                MacVoiceDictationCoordinator* coordinator = stillCurrent();
                if (!coordinator) return;
                // Dropped before `reset`, which would otherwise mark a task that has completed as
                // cancelled.
                coordinator->finishTask_.reset();
                coordinator->reset();
                // The coordinator is already idle here, so the target may begin a new dictation
                // from its callback. A missing or empty result calls `onEnd` instead of committing
                // nothing.
                if (result && !result->displayed.empty()) {
                    if (target.onCommitText) target.onCommitText(*result, review);
                } else if (target.onEnd) {
                    target.onEnd();
                }
            });
        };
        // A standby is prepared only if the settings are unchanged since this dictation began; one
        // opened under the old settings would not suit the next dictation.
        if (coordinator->services_.loadSettings() == session->settings())
            coordinator->connection_->finish(target.sessionID, task, gotText);
        else coordinator->connection_->finishWithoutStandby(task, gotText);
    });
}

void MacVoiceDictationCoordinator::end(bool keepingStandby) {
    // Taken before `reset` clears it, since `onEnd` is called last, when the coordinator is idle.
    const std::optional<SessionTarget> target = target_;
    finishRequested_ = true;
    if (startupTask_) {
        startupTask_->cancel();
        startupTask_.reset();
    }
    watchdog_.cancel();
    audioEngine_->stop();
    std::optional<platform::Uuid> owner;
    if (keepingStandby && dictation_ && target && dictation_->settings() == services_.loadSettings())
        owner = target->sessionID;
    // A finish still running cannot undo this owner: `reset` cancels its task next, and the
    // connection records an owner only for a task that is not cancelled.
    connection_->cancel(owner);
    reset();
    if (target && target->onEnd) target->onEnd();
}

void MacVoiceDictationCoordinator::interrupt() {
    if (dictation_) {
        // The draft has to be taken while the session still exists; `end` drops it.
        if (auto review = dictation_->interrupted()) recovery_.retain(std::move(*review), std::nullopt);
    }
    end(false);
}

void MacVoiceDictationCoordinator::fail(const VoiceSessionError& error) {
    if (dictation_) {
        if (auto review = dictation_->interrupted()) recovery_.retain(std::move(*review), std::nullopt);
    }
    // The caret position and the target are read before `reset` clears them, as both are needed
    // afterwards.
    const imk::Rect near = cursorRect();
    const std::optional<SessionTarget> target = target_;
    finishRequested_ = true;
    audioEngine_->stop();
    reset();
    connection_->cancel(std::nullopt);
    // The log gets the same redacted text as the toast, because the error may quote a request that
    // carries the key.
    log().info("dictation failed: " + userFacingText(error.errorDescription()));
    if (target && target->onEnd) target->onEnd();
    std::string text = userFacingText(error.errorDescription());
    if (recovery_.draft()) text += recoveryHint;
    showToast(text, near, failureToastSeconds);
}

// Returns to idle and may be called with any of these members already empty. It does not stop the
// audio engine, so callers do that first, and it calls nothing on the target, so callers copy the
// target beforehand.
void MacVoiceDictationCoordinator::reset() {
    if (finishTask_) {
        finishTask_->cancel();
        finishTask_.reset();
    }
    if (audioStreamContinuation_) {
        audioStreamContinuation_->finish();
        audioStreamContinuation_.reset();
    }
    if (dictation_) {
        dictation_->stopStreaming();
        dictation_.reset();
    }
    if (startupTask_) {
        startupTask_->cancel();
        startupTask_.reset();
    }
    watchdog_.cancel();
    state_ = VoiceSessionState::idle{};
    activeSessionID_.reset();
    isLockedHandsFree_ = false;
    target_.reset();
    panel_->hide();
}

// Error texts reach toasts and the settings window; a lower layer's message may quote the request it
// failed on, and the service's key travels in that request. One pass over the words, no backtracking,
// so a long server message costs no more than its length.
namespace {

// Takes an unsigned char because `std::isalnum` is undefined for negative values, which the bytes
// of non-ASCII text can be where char is signed.
bool isNameByte(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; }

bool isSchemeByte(unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The word up to anything that gives away an address or a secret; `dropNext` when the secret is the
// following word (a header name and its value).
std::string redactWord(const std::string& word, bool& dropNext) {
    // Several rules each propose a place to cut, and the earliest wins. A word that matches none
    // is returned whole.
    dropNext = false;
    // Lowercased byte by byte, so an offset found in `lower` is also valid in `word`.
    std::string lower = word;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t cut = word.size();
    // Walks back over the scheme's name, so the cut falls before it while an opening bracket in
    // front survives.
    if (size_t scheme = lower.find("://"); scheme != std::string::npos) {
        size_t begin = scheme;
        while (begin > 0 && isSchemeByte(static_cast<unsigned char>(lower[begin - 1]))) --begin;
        cut = std::min(cut, begin);
    }
    // A question mark alone is ordinary punctuation: "ready?" stays whole, while "path?a=1"
    // becomes "path".
    if (size_t query = lower.find('?'); query != std::string::npos && lower.find('=', query) != std::string::npos)
        cut = std::min(cut, query);
    // "(token=abc" has its '=' at 6; the name starts at 1 and ends in "token", so only "(" is
    // kept. "api-key:" ends with its separator, so the word is removed and `dropNext` asks for the
    // next one to go too. Nothing past `cut` is looked at, as it is dropped anyway.
    for (size_t i = 0; i < lower.size() && i < cut; ++i) {
        if (lower[i] != '=' && lower[i] != ':') continue;
        size_t begin = i;
        while (begin > 0 && isNameByte(static_cast<unsigned char>(lower[begin - 1]))) --begin;
        const std::string_view name(lower.data() + begin, i - begin);
        if (endsWith(name, "key") || endsWith(name, "token") || endsWith(name, "secret")) {
            cut = std::min(cut, begin);
            if (i + 1 == lower.size()) dropNext = true;
            break;
        }
    }
    // Searched in `word`, since the capitals of this prefix are gone from `lower`.
    if (size_t google = word.find("AIza"); google != std::string::npos) cut = std::min(cut, google);
    return word.substr(0, cut);
}

}  // namespace

// Rebuilds the text word by word, so runs of spaces and line breaks shrink to one space. "failed
// api-key: abc123 code 7" becomes "failed code 7": the second word is cut to nothing and the third
// is skipped.
std::string MacVoiceDictationCoordinator::userFacingText(const std::string& text) {
    std::string out;
    bool dropThis = false;
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        const std::string word = text.substr(i, end - i);
        i = end;
        // The skipped word is not examined itself, so it cannot cause a further word to be
        // dropped.
        if (dropThis) {
            dropThis = false;
            continue;
        }
        bool dropNext = false;
        std::string kept = redactWord(word, dropNext);
        dropThis = dropNext;
        if (kept.empty()) continue;
        if (!out.empty()) out += ' ';
        out += kept;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
    // A colon that introduced a removed word has been trimmed by now, so "request failed:"
    // followed by an address reads "request failed". A text made up of removed words alone comes
    // back empty.
    return out;
}

}  // namespace pinloom
