// The held digit of a folded candidate: released within half a second it selects the candidate,
// held longer it expands it (or starts its paragraph action). The hold is timed from the key's
// own timestamps when the key-up arrives, and polled against the desktop's held keys otherwise.
#include "PinloomIME/controller/KeyProcessors.h"

#include <algorithm>

namespace pinloom {

namespace KeyCode = imk::KeyCode;

namespace {

// How long a digit is held on a folded candidate before it expands instead of selecting.
constexpr double kFoldedNumberHold = 0.5;
// Upper bound on the wait between two polls. The last wait is shortened to what is left before the
// deadline, so a long hold is noticed close to its half second.
constexpr double kFoldedNumberPollInterval = 0.02;

}  // namespace

// While the press is pending, a key-down of its digit is swallowed, repeat or not. Once it has
// settled, only repeats are, because the code stays in consumedFoldedKeys until its key-up; a
// fresh press of the same digit passes on.
KeyAnswer PinloomInputController::FoldedDigitPress::processHeldKeys(const KeyPress& key) {
    const imk::KeyEvent& event = key.event;
    if (pending && pending->keyCode == event.keyCode) return KeyAnswer::handled;
    if (event.isARepeat && context_.consumedFoldedKeys.contains(event.keyCode)) return KeyAnswer::handled;
    return KeyAnswer::passOn;
}

KeyAnswer PinloomInputController::FoldedDigitPress::processSettle(const KeyPress& key) {
    if (!pending) return KeyAnswer::passOn;
    const imk::KeyEvent& event = key.event;
    const uint16_t code = event.keyCode;
    if (key.client && !event.has(keys::kCommandControlOption) && code != KeyCode::deleteKey &&
        code != KeyCode::escape && code != KeyCode::forwardDelete) {
        // The selection happens before the new key moves on, so the later stages see the state it
        // leaves. How long the digit was held does not count here.
        finish(false, *key.client);
    } else {
        cancel();
    }
    return KeyAnswer::passOn;
}

// True means that the release belonged to a consumed digit. The code is erased before the pending
// press is looked at, because a poll or another key may have settled the press already and its
// release must still be swallowed.
bool PinloomInputController::FoldedDigitPress::keyUp(const KeyPress& key) {
    const imk::KeyEvent& event = key.event;
    const std::shared_ptr<imk::TextClient>& client = key.client;
    if (!client || client != context_.activeClient.lock()) return false;
    if (context_.consumedFoldedKeys.erase(event.keyCode) == 0) return false;
    if (!pending || pending->keyCode != event.keyCode) return true;
    // Both times come from the key events, so a key-up delivered late is still measured correctly:
    // down at 10.0 and up at 10.4 selects, up at 10.5 expands.
    finish(event.timestamp - pending->timestamp >= kFoldedNumberHold, *client);
    return true;
}

void PinloomInputController::FoldedDigitPress::start(const imk::KeyEvent& event, const CandidateItem& candidate,
                                                     const std::shared_ptr<imk::TextClient>& client) {
    if (!client) return;
    // The event's timestamp is compared only with the key-up's timestamp, the deadline only with
    // the main loop's clock. The two ranges let finish() notice that the text or caret moved
    // during the hold.
    pending = FoldedNumberPress{event.keyCode,         candidate,
                                event.timestamp,       c_.services_->mainLoop().now() + kFoldedNumberHold,
                                client->markedRange(), client->selectedRange()};
    context_.consumedFoldedKeys.insert(event.keyCode);
    schedulePoll(client);
}

void PinloomInputController::FoldedDigitPress::schedulePoll(const std::weak_ptr<imk::TextClient>& client) {
    if (!pending) return;
    const double delay =
        std::max(0.0, std::min(pending->deadline - c_.services_->mainLoop().now(), kFoldedNumberPollInterval));
    // The task holds only weak references, so a waiting poll keeps neither the controller nor the
    // client alive.
    poll_ =
        c_.services_->mainLoop().postAfter(delay, [self = std::weak_ptr<PinloomInputController*>(c_.self_), client] {
            const auto owner = self.lock();
            if (owner && *owner) (*owner)->foldedDigit_->poll(client);
        });
}

void PinloomInputController::FoldedDigitPress::poll(const std::weak_ptr<imk::TextClient>& weakClient) {
    const auto client = weakClient.lock();
    if (!client || client != context_.activeClient.lock() || !pending) return;
    // Settles the press even when no key-up arrives: a key still down at the deadline expands, a
    // key found up selects.
    if (c_.services_->desktopInput().isKeyDown(pending->keyCode)) {
        if (c_.services_->mainLoop().now() >= pending->deadline) finish(true, *client);
        else schedulePoll(weakClient);
        return;
    }
    finish(false, *client);
}

void PinloomInputController::FoldedDigitPress::finish(bool expand, imk::TextClient& client) {
    if (!pending) return;
    // Copied first because cancel() clears pending. Clearing before acting also keeps the actions
    // below from meeting a press that is still pending.
    const FoldedNumberPress press = *pending;
    cancel();
    if (&client != context_.activeClient.lock().get() || client.markedRange() != press.markedRange ||
        client.selectedRange() != press.selectedRange)
        return;
    if (!expand) {
        c_.selectCandidate(press.candidate, client);
        return;
    }
    if (press.candidate.aiAction) {
        c_.startParagraphAction(*press.candidate.aiAction, press.candidate, client);
        return;
    }
    if (!context_.session) return;
    if (const auto result = context_.session->expandFoldedCandidate(press.candidate))
        c_.applyCommitResult(*result, client);
}

// Leaves consumedFoldedKeys alone, so the repeats and the release of a dropped digit are still
// swallowed.
void PinloomInputController::FoldedDigitPress::cancel() {
    poll_.cancel();
    poll_ = {};
    pending.reset();
}

}  // namespace pinloom
