/*
 * Plays the dictation coordinator in memory, without audio or network. The controller drives it
 * through the interface, while a test sets `transcript`, `hasKey` and the settings directly and
 * reads `log` and the counters. A begin stores the target; finish, end and interrupt leave through
 * stop(), settle the standby owner and only then run the target's callback. A callback therefore
 * already sees an inactive link.
 */
#include "PinloomIME/controller/DictationLink.h"

#include <ctime>

namespace pinloom {

SimulatedDictationLink::SimulatedDictationLink(platform::MainLoop& loop)
    : recovery_(loop, VoiceRecovery::defaultLifetimeSeconds) {}

std::optional<platform::Uuid> SimulatedDictationLink::activeSessionID() const {
    // The target stays in place after its dictation, so `active` decides whether its id counts.
    return active ? std::optional(target.sessionID) : std::nullopt;
}

std::shared_ptr<DictationPreparation> SimulatedDictationLink::prepare(const VoiceSettings&, bool immediate) {
    auto preparation = std::make_shared<Preparation>();
    preparation->immediate = immediate;
    preparations.push_back(preparation);
    return preparation;
}

void SimulatedDictationLink::begin(DictationTarget t, bool handsFree_,
                                   std::shared_ptr<DictationPreparation> preparation) {
    log.push_back(std::string("begin ") + (handsFree_ ? "hands-free" : "hold") + (preparation ? " prepared" : ""));
    // The running dictation ends even when the new one is refused just below.
    if (active) {
        const DictationTarget previous = stop();
        standby.reset();
        if (previous.onEnd) previous.onEnd();
    }
    if (!voiceSettings.isEnabled || !hasKey) {
        standby.reset();
        return;
    }
    // Only an accepted start drops the kept dictation; a refused one leaves the recovery and the
    // old target as they were.
    recovery_.clear();
    target = std::move(t);
    handsFree = handsFree_;
    active = true;
}

void SimulatedDictationLink::finish(bool review) {
    log.push_back(review ? "finish review" : "finish");
    if (!active) return;
    const DictationTarget finished = stop();
    standby = finished.sessionID;
    // A transcript with text goes to onCommitText without an onEnd; an unset or empty one runs
    // onEnd alone.
    if (transcript && !transcript->empty() && finished.onCommitText)
        finished.onCommitText(reviewOf(*transcript), review);
    else if ((!transcript || transcript->empty()) && finished.onEnd) finished.onEnd();
}

void SimulatedDictationLink::end(bool keepingStandby) {
    log.push_back(keepingStandby ? "end keepingStandby" : "end");
    const bool wasActive = active;
    const DictationTarget ended = stop();
    // An end while idle drops the standby even with `keepingStandby`, since no session was
    // dictating.
    standby = keepingStandby && wasActive ? std::optional(ended.sessionID) : std::nullopt;
    if (wasActive && ended.onEnd) ended.onEnd();
}

void SimulatedDictationLink::interrupt() {
    log.push_back("interrupt");
    const bool wasActive = active;
    if (wasActive && transcript && !transcript->empty()) recovery_.retain(reviewOf(*transcript), std::nullopt);
    const DictationTarget ended = stop();
    standby.reset();
    if (wasActive && ended.onEnd) ended.onEnd();
}

void SimulatedDictationLink::releaseStandby(const std::optional<platform::Uuid>& owner) {
    log.push_back("releaseStandby");
    // An empty owner matches whichever session holds the connection.
    if (!standby || (owner && *owner != *standby)) return;
    standby.reset();
}

void SimulatedDictationLink::handStandbyTo(const platform::Uuid& owner) {
    log.push_back("handStandbyTo");
    // Sets no new owner: with A warm, a call for B leaves none.
    if (standby && *standby != owner) standby.reset();
}

void SimulatedDictationLink::showReviewOffer(const imk::Rect&, std::function<void()> action) {
    log.push_back("reviewOffer");
    ++reviewOffers;
    reviewOfferAction = std::move(action);
}

void SimulatedDictationLink::playRunning(const platform::Uuid& owner, bool lockedHandsFree) {
    // A fresh target has no callbacks, so ending this dictation calls nothing back.
    target = DictationTarget{};
    target.sessionID = owner;
    handsFree = lockedHandsFree;
    active = true;
}

VoiceReview SimulatedDictationLink::reviewOf(const std::string& text) {
    return VoiceReview(text, text, std::nullopt, {}, double(std::time(nullptr)));
}

// Returns a copy, so a callback that begins another dictation and replaces `target` does not
// destroy itself while it runs.
DictationTarget SimulatedDictationLink::stop() {
    active = false;
    handsFree = false;
    return target;
}

}  // namespace pinloom
