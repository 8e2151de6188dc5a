// What the runtime needs of a live input controller: its session (to move it onto the current engine
// when it is idle, to reload personal dictionaries and apply settings) and its refresh after such a
// change. Every controller registers itself with the runtime when it is made and keeps the
// registration for its life; the registration's end takes it out of the runtime's table.
// Main thread only.
#pragma once

#include "PinloomIME/session/MacInputSession.h"
#include "platform/Uuid.h"

#include <memory>

namespace pinloom {

class RuntimeController {
public:
    virtual ~RuntimeController() = default;

    // The controller's own id for the candidate panel.
    virtual const platform::Uuid& candidateSessionID() const = 0;
    // A session made outside the runtime: the runtime never replaces, reloads or refreshes it.
    virtual bool usesInjectedSession() const = 0;
    virtual MacInputSession* session() const = 0;

    // Replaces the session by the runtime's `makeSession` of it, unless the controller is busy: it is
    // composing, a held digit waits for its release, or it is in English mode while it has a client.
    // An injected session is always kept.
    virtual void swapSessionIfIdle() = 0;

    // Forgets the sentence history (its context, raw input, preferred choices and finals).
    virtual void resetSentenceHistory() = 0;
    // Shows the session's current state in the client and the candidate panel again.
    virtual void refreshFromSession() = 0;
    // Cancels and forgets a running sentence re-ranking task.
    virtual void cancelSentenceRankingTask() = 0;
};

// A controller's place in the runtime's table, held by the controller; released, it leaves the table.
class ControllerRegistration {
public:
    virtual ~ControllerRegistration() = default;
};

}  // namespace pinloom
