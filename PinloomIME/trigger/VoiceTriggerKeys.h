// The trigger keys of dictation: one modifier key held for a moment starts hold-to-talk, and two
// quick taps of the right Option key start hands-free dictation that the next press ends. This is
// the decision table over modifier-change events; the input controller carries out what it decides
// (timers, preparation, the coordinator).
// Main thread only (a plain value; each controller keeps its own state).
#pragma once

#include "PinloomIME/imk/KeyEvent.h"
#include "PinloomVoice/settings/VoiceSettings.h"

#include <cstdint>
#include <optional>

namespace pinloom {

// How long the trigger key is held before hold-to-talk starts (the main loop's clock).
inline constexpr double kVoiceHoldDelay = 0.18;
// The second release of a double tap comes strictly sooner than this after the first (event times).
inline constexpr double kVoiceDoubleTapWindow = 0.38;

// The key of a trigger mode, the modifier bit that says it is down, and the modifiers that make a
// press a chord.
struct VoiceTriggerKey {
    uint16_t keyCode = 0;
    uint64_t downFlag = 0;
    uint64_t chordMask = 0;
    bool operator==(const VoiceTriggerKey&) const = default;
};

// The right Option key for `rightOption`; for `fnKey` the right Control key, since X11 sends no
// event for Fn (its own Control bit cannot count as a chord there); none for `menuOnly`.
std::optional<VoiceTriggerKey> voiceTriggerKey(MacVoiceTriggerMode mode);

struct VoiceTriggerState {
    bool down = false;  // the trigger key is down
    bool chorded = false;  // another key joined this press: it starts nothing
    bool didStartHold = false;  // this press started a dictation or ended a locked one
    double lastTapTime = 0;  // event time of the last plain right Option tap; 0 = none
    bool operator==(const VoiceTriggerState&) const = default;
};

// What the controller does for one modifier change, in this order: drop a pending Shift toggle,
// take the preparation out (a double tap keeps it), cancel the pending start, prepare and arm the
// hold timer, then finish or start a dictation.
struct VoiceTriggerDecision {
    bool consumed = false;
    bool dropPendingShift = false;
    bool takePreparation = false;
    bool cancelPendingStart = false;
    bool prepare = false;
    bool immediatePreparation = false;  // the press may be the second tap: skip the preparation's pause
    bool armHoldTimer = false;
    bool finishLocked = false;  // the press ends this controller's locked dictation
    bool finishIfOwnActive = false;  // the release ends the hold this press started
    bool startHandsFree = false;  // the release completes a double tap
    bool operator==(const VoiceTriggerDecision&) const = default;
};

// The decision for a modifier-change event, updating `state`. `ownsLockedDictation` tells whether
// this controller's locked dictation runs. Disabled dictation and `menuOnly` pass every event on.
VoiceTriggerDecision decideVoiceTrigger(VoiceTriggerState& state, const imk::KeyEvent& event, bool enabled,
                                        MacVoiceTriggerMode mode, bool ownsLockedDictation);

// A key-down routed past the controller's first checks: a held trigger becomes a chord, and a key
// between two taps breaks the double tap. True when the pending start must be cancelled.
bool noteKeyDownDuringTrigger(VoiceTriggerState& state);

}  // namespace pinloom
