// What a touch keyboard asks of a composition: moving its taps when the keyboard geometry changes, the
// hit-area scale of every key given what is pending, and the key under a touch point. The input session
// holds the composition and calls these with its own state; they keep no state of their own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/model/EngineState.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/SyllableToken.h"
#include "PinloomCore/scheme/KeyboardLayoutModel.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"

namespace pinloom {

// The tap as it would have landed on `to`: its offset from its key's centre scaled by the ratio of the
// key sizes, per axis. A tap whose key is not a letter, is missing from either layout, or whose old key
// has no size keeps its point; so does one whose moved point would not be a finite number.
KeyTapEvent remapTap(const KeyTapEvent& tap, const KeyboardLayoutModel& from, const KeyboardLayoutModel& to);
// Both taps moved; the syllable readings are kept, and the token stays marked as swiped when it or
// either tap was.
SyllableToken remapToken(const SyllableToken& token, const KeyboardLayoutModel& from, const KeyboardLayoutModel& to);

// What of the composition decides the hit areas: the engine state, whether literal text follows the
// syllables, and the exact key of the pending tap (a lone initial), if any.
struct TouchHitContext {
    EngineState state = EngineState::normal();
    bool hasLiteralTail = false;
    std::optional<uint8_t> pendingKey;
    bool operator==(const TouchHitContext&) const = default;
};

// The hit-area scale of every key: grown after the pending initial (or the ambiguous key); all 1.0
// while auxiliary keys are locked; no initial after literal text.
std::map<uint8_t, double> touchHitboxMap(const SpatialErrorCorrector& corrector, const TouchHitContext& context);
// The key under a touch: the plain nearest key after literal text and with locked auxiliary keys (and
// in the ambiguous state, falling back to the grown hit areas only where no key is nearest); otherwise
// the key of the grown hit areas after the pending initial.
std::optional<uint8_t> resolveTouchKey(const SpatialErrorCorrector& corrector, const TouchHitContext& context,
                                       KeyPoint point);

// The English words of the bar that feed the English hit areas: among its first 6 candidates, those of
// the English track and the personal English words ("@en:" readings); none while nothing is typed in
// English.
std::vector<std::string> englishPersonalWords(const CandidateBarSnapshot& snapshot, std::string_view englishInput);

}  // namespace pinloom
