/*
 * Turns modifier-change events into flags for the caller, and keeps what it must remember of the
 * current press and the last tap in the VoiceTriggerState passed in. An event falls into one of
 * three cases: another key changed, the trigger key went down, or the trigger key came up.
 * Ordinary key-downs reach the same state through noteKeyDownDuringTrigger, so both functions must
 * be given one state object, with events in the order they happened.
 */
#include "PinloomIME/trigger/VoiceTriggerKeys.h"

namespace pinloom {

namespace ModifierFlags = imk::ModifierFlags;
namespace KeyCode = imk::KeyCode;

std::optional<VoiceTriggerKey> voiceTriggerKey(MacVoiceTriggerMode mode) {
    switch (mode) {
        case MacVoiceTriggerMode::rightOption:
            return VoiceTriggerKey{KeyCode::rightOption, ModifierFlags::option,
                                   ModifierFlags::shift | ModifierFlags::control | ModifierFlags::command};
        case MacVoiceTriggerMode::fnKey:
            return VoiceTriggerKey{KeyCode::rightControl, ModifierFlags::control,
                                   ModifierFlags::shift | ModifierFlags::option | ModifierFlags::command};
        case MacVoiceTriggerMode::menuOnly: return std::nullopt;
    }
    return std::nullopt;
}

VoiceTriggerDecision decideVoiceTrigger(VoiceTriggerState& state, const imk::KeyEvent& event, bool enabled,
                                        MacVoiceTriggerMode mode, bool ownsLockedDictation) {
    VoiceTriggerDecision decision;
    if (!enabled) return decision;
    const auto key = voiceTriggerKey(mode);
    if (!key) return decision;
    const double now = event.timestamp;
    const bool doubleTapMode = mode == MacVoiceTriggerMode::rightOption;

    if (event.keyCode != key->keyCode) {
        if (state.down) {
            state.chorded = true;
            decision.cancelPendingStart = true;
        }
        return decision;
    }

    if (event.has(key->downFlag)) {
        // For a press that begins with another modifier held, `down` stays false, so its release
        // finds no press to complete.
        if (event.has(key->chordMask)) {
            state.chorded = true;
            decision.cancelPendingStart = true;
            return decision;
        }
        if (state.down) return decision;  // a repeat
        state.down = true;
        state.chorded = false;
        state.didStartHold = false;
        decision.dropPendingShift = true;
        if (ownsLockedDictation) {
            // Marks the press as spent, so its release is consumed too and does not count as a
            // first tap.
            state.didStartHold = true;
            decision.finishLocked = true;
            decision.consumed = true;
            return decision;
        }
        decision.cancelPendingStart = true;
        decision.prepare = true;
        // With a tap at 10.00, a press at 10.30 may be the second tap (0.30 < 0.38). The release
        // is measured again: at 10.35 it completes the double tap, at 10.40 it becomes a new first
        // tap.
        decision.immediatePreparation = doubleTapMode && now - state.lastTapTime < kVoiceDoubleTapWindow;
        decision.armHoldTimer = true;
        return decision;
    }

    // A release: R1 to R3.
    const bool doubleTap = doubleTapMode && now - state.lastTapTime < kVoiceDoubleTapWindow;
    decision.takePreparation = doubleTap;
    decision.cancelPendingStart = true;
    const bool wasDown = state.down;
    const bool wasChorded = state.chorded;
    const bool didStartHold = state.didStartHold;
    // Cleared before the branches below, so every way out leaves the next press a fresh start.
    state.down = state.chorded = state.didStartHold = false;

    if (didStartHold) {
        decision.finishIfOwnActive = true;
        decision.consumed = true;
        return decision;
    }
    if (!wasDown || wasChorded) return decision;
    if (!doubleTapMode) return decision;
    if (doubleTap) {
        // A third quick tap must begin a new pair.
        state.lastTapTime = 0;
        decision.startHandsFree = true;
        decision.consumed = true;  // the controller answers false when it finds no client
        return decision;
    }
    state.lastTapTime = now;
    return decision;
}

bool noteKeyDownDuringTrigger(VoiceTriggerState& state) {
    const bool cancel = state.down;
    if (state.down) state.chorded = true;
    state.lastTapTime = 0;
    return cancel;
}

}  // namespace pinloom
