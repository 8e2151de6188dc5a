// Whether a composition ends in a pending auxiliary-code key, and which. Every candidate-bar snapshot
// carries one; it travels in the engine protocol as a one-key object.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace pinloom {

struct EngineState {
    // No auxiliary-code key is pending.
    struct Normal {
        bool operator==(const Normal&) const = default;
    };
    // An odd key after complete syllables: an auxiliary code of the last syllable or a new initial.
    struct Ambiguous {
        uint8_t aux1 = 0;
        bool operator==(const Ambiguous&) const = default;
    };
    // The last one or two keys are fixed as auxiliary codes.
    struct LockedAux {
        uint8_t aux1 = 0;
        std::optional<uint8_t> aux2;
        bool operator==(const LockedAux&) const = default;
    };

    std::variant<Normal, Ambiguous, LockedAux> value;

    static EngineState normal() { return {Normal{}}; }
    static EngineState ambiguous(uint8_t aux1) { return {Ambiguous{aux1}}; }
    static EngineState lockedAux(uint8_t aux1, std::optional<uint8_t> aux2 = std::nullopt) {
        return {LockedAux{aux1, aux2}};
    }

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    bool isNormal() const { return std::holds_alternative<Normal>(value); }

    bool operator==(const EngineState&) const = default;
};

}  // namespace pinloom
