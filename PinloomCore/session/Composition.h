// The keys of one composition that no candidate has taken yet: the complete syllables, the key
// waiting for its pair, the auxiliary-code keys after it and the literal bytes typed after the keys,
// with the state they put the engine in. A plain value: the session holds one, saves copies for
// previews and undo, and every change of the pending keys goes through the operations here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "PinloomCore/model/EngineState.h"
#include "PinloomCore/model/KeyTapEvent.h"
#include "PinloomCore/model/SyllableToken.h"

namespace pinloom {

class SpatialErrorCorrector;

struct Composition {
    std::vector<SyllableToken> syllables;
    std::optional<KeyTapEvent> pendingInitialTap;
    std::optional<KeyTapEvent> secondAuxiliaryTap;
    std::vector<KeyTapEvent> trailingExtraTaps;
    std::vector<uint8_t> literalTail;
    EngineState state = EngineState::normal();
    bool lockedByCapsule = false;
    bool allowsAutomaticAuxiliaryLock = false;
    bool operator==(const Composition&) const = default;

    // The syllable of two taps, with the readings the corrector offers for them.
    static SyllableToken makeSyllable(const KeyTapEvent& first, const KeyTapEvent& second,
                                      const SpatialErrorCorrector& corrector);

    // Adds one letter tap: pairs it into a syllable, keeps it as the pending key, or reads it as an
    // auxiliary-code key, as the state allows. Literal bytes are not looked at.
    void appendTap(const KeyTapEvent& tap, const SpatialErrorCorrector& corrector);
    // Removes the last key typed (a literal byte first); a lone key after complete syllables then
    // reads as an auxiliary key. False when there was nothing to remove.
    bool removeLastKey();
    // A candidate took the first `count` syllables (at most all of them): the auxiliary keys go with
    // them, and so does the pending key when `takesPendingInitial`; the state is normal again.
    void consumeSyllables(size_t count, bool takesPendingInitial);
    // Drops the auxiliary-code keys after the pending key and the capsule's lock.
    void clearAuxiliary();
    // Drops every key; the state is normal. Keeps the vectors' storage for the next keys.
    void clear();

    // Calls `visit` with each tap in order: the syllables' two taps, the pending initial, the second
    // auxiliary key, then the extra taps.
    template <class Visit>
    void forEachTap(Visit&& visit) const {
        for (const auto& syllable : syllables) {
            visit(syllable.firstTap);
            visit(syllable.secondTap);
        }
        if (pendingInitialTap) visit(*pendingInitialTap);
        if (secondAuxiliaryTap) visit(*secondAuxiliaryTap);
        for (const auto& tap : trailingExtraTaps) visit(tap);
    }
    size_t tapCount() const {
        return syllables.size() * 2 + (pendingInitialTap ? 1 : 0) + (secondAuxiliaryTap ? 1 : 0) +
               trailingExtraTaps.size();
    }
    // The taps and the literal bytes.
    size_t keyCount() const { return tapCount() + literalTail.size(); }
    // The taps, in the order of `forEachTap`.
    std::vector<KeyTapEvent> taps() const;
};

}  // namespace pinloom
