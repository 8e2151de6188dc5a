/*
 * Turns key taps into two-key syllables and undoes them one key at a time. A lone key after
 * complete syllables may start another syllable or be an auxiliary key, so appendTap holds it in
 * the Ambiguous state until later taps decide; LockedAux treats it as auxiliary. The state, the
 * pending tap, the second auxiliary tap and the trailing taps describe one situation together and
 * must change together.
 */
#include "PinloomCore/session/Composition.h"

#include <algorithm>

#include "PinloomCore/scheme/PinloomSchema.h"
#include "PinloomCore/touch/SpatialErrorCorrector.h"

namespace pinloom {

SyllableToken Composition::makeSyllable(const KeyTapEvent& first, const KeyTapEvent& second,
                                        const SpatialErrorCorrector& corrector) {
    // May hold no value; the token is made all the same, with the corrector's candidates.
    std::optional<uint16_t> exact = PinloomSchema::syllableID(first.exactKey, second.exactKey);
    return SyllableToken(first, second, exact, corrector.syllableCandidates(first, second),
                         first.isFromSwipe || second.isFromSwipe);
}

void Composition::appendTap(const KeyTapEvent& tap, const SpatialErrorCorrector& corrector) {
    if (state.isNormal()) {
        if (!pendingInitialTap) {
            pendingInitialTap = tap;
            // The very first key has no syllable before it, so the state stays Normal.
            if (!syllables.empty()) {
                clearAuxiliary();
                state = EngineState::ambiguous(tap.exactKey);
            }
        } else {
            syllables.push_back(makeSyllable(*pendingInitialTap, tap, corrector));
            pendingInitialTap.reset();
        }
        return;
    }
    if (const auto* ambiguous = state.as<EngineState::Ambiguous>()) {
        const uint8_t aux1 = ambiguous->aux1;
        if (!pendingInitialTap) {
            pendingInitialTap = tap;
            state = EngineState::ambiguous(tap.exactKey);
        } else if (!secondAuxiliaryTap) {
            if (PinloomSchema::isValidPair(aux1, tap.exactKey)) {
                // A valid pair settles the doubt in favour of a syllable.
                syllables.push_back(makeSyllable(*pendingInitialTap, tap, corrector));
                pendingInitialTap.reset();
                clearAuxiliary();
                state = EngineState::normal();
            } else {
                // Must come before the assignment, since it resets the second tap. The pending tap
                // stays as the first of the two held keys.
                clearAuxiliary();
                secondAuxiliaryTap = tap;
                allowsAutomaticAuxiliaryLock = true;
            }
        } else if (trailingExtraTaps.empty() && PinloomSchema::isValidPair(aux1, secondAuxiliaryTap->exactKey)) {
            // The two held keys form a valid pair, so this third tap makes them a syllable and
            // becomes the next pending initial.
            syllables.push_back(makeSyllable(*pendingInitialTap, *secondAuxiliaryTap, corrector));
            pendingInitialTap = tap;
            secondAuxiliaryTap.reset();
            state = EngineState::ambiguous(tap.exactKey);
        } else {
            trailingExtraTaps.push_back(tap);
        }
        return;
    }
    // Normal and Ambiguous have returned by now, and the pointer is used unchecked; a new state
    // would need its own branch above.
    const auto* locked = state.as<EngineState::LockedAux>();
    if (!locked->aux2) {
        secondAuxiliaryTap = tap;
        state = EngineState::lockedAux(locked->aux1, tap.exactKey);
    } else {
        trailingExtraTaps.push_back(tap);
    }
}

// Undoes the newest input first: literal tail, extra taps, second auxiliary, pending initial, then
// the last syllable. Returns false once none is left.
bool Composition::removeLastKey() {
    if (!literalTail.empty()) {
        literalTail.pop_back();
        return true;
    }
    if (!trailingExtraTaps.empty()) {
        trailingExtraTaps.pop_back();
        return true;
    }
    if (state.as<EngineState::Ambiguous>()) {
        if (secondAuxiliaryTap) {
            secondAuxiliaryTap.reset();
        } else {
            pendingInitialTap.reset();
            state = EngineState::normal();
        }
        return true;
    }
    if (const auto* locked = state.as<EngineState::LockedAux>()) {
        if (!locked->aux2) {
            pendingInitialTap.reset();
            lockedByCapsule = false;
            state = EngineState::normal();
        } else {
            secondAuxiliaryTap.reset();
            // A capsule lock outlives its second key; a lock that came from typing falls back to
            // Ambiguous.
            state = lockedByCapsule ? EngineState::lockedAux(locked->aux1) : EngineState::ambiguous(locked->aux1);
        }
        return true;
    }
    if (pendingInitialTap) {
        pendingInitialTap.reset();
        return true;
    }
    if (syllables.empty()) return false;
    // A lone key after complete syllables reads as an auxiliary key.
    KeyTapEvent first = syllables.back().firstTap;
    // The first tap was copied out because this destroys the token. Undoing one of two syllables
    // gives Ambiguous, undoing the only one gives Normal.
    syllables.pop_back();
    pendingInitialTap = first;
    state = syllables.empty() ? EngineState::normal() : EngineState::ambiguous(first.exactKey);
    return true;
}

void Composition::consumeSyllables(size_t count, bool takesPendingInitial) {
    const size_t removed = std::min(syllables.size(), count);
    syllables.erase(syllables.begin(), syllables.begin() + std::ptrdiff_t(removed));
    // A pending initial that is not taken continues in Normal, so the next tap completes a
    // syllable with it.
    if (takesPendingInitial) pendingInitialTap.reset();
    clearAuxiliary();
    state = EngineState::normal();
}

// Leaves the state and the pending tap alone; callers set those to match.
void Composition::clearAuxiliary() {
    secondAuxiliaryTap.reset();
    lockedByCapsule = false;
    trailingExtraTaps.clear();
}

void Composition::clear() {
    syllables.clear();
    pendingInitialTap.reset();
    clearAuxiliary();
    // Reset separately because clearAuxiliary does not touch it.
    allowsAutomaticAuxiliaryLock = false;
    literalTail.clear();
    state = EngineState::normal();
}

std::vector<KeyTapEvent> Composition::taps() const {
    std::vector<KeyTapEvent> taps;
    taps.reserve(tapCount());
    forEachTap([&](const KeyTapEvent& tap) { taps.push_back(tap); });
    return taps;
}

}  // namespace pinloom
