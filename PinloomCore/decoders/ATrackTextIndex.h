// The merge table of the A-track decoder: positions of distinct texts, so the span look-up and the
// sentence beam keep one entry per text without allocating per text. Internal to the decoder's units.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace pinloom {

// Positions of distinct texts: open addressing over a power-of-two table sized for a number of texts,
// so no allocation per text. `textAt(position)` gives the text stored at a position. A slot is taken
// only when it carries the current generation, so emptying a table large enough for the next texts
// is one increment instead of a pass over it.
class TextIndex {
public:
    TextIndex() = default;
    explicit TextIndex(size_t expected) { reset(expected); }
    // Empties the index for `expected` texts, keeping its storage.
    void reset(size_t expected) {
        size_t capacity = 16;
        while (capacity < 2 * expected) capacity <<= 1;
        if (slots_.size() < capacity || generation_ == UINT32_MAX) {
            slots_.assign(std::max(capacity, slots_.size()), Slot{});
            generation_ = 0;
        }
        ++generation_;
        mask_ = slots_.size() - 1;
    }
    // The position of `text`, or `position` (now recorded for it) and true when it is new.
    template <typename TextAt>
    std::pair<size_t, bool> find(std::string_view text, size_t position, const TextAt& textAt) {
        return findHashed(std::hash<std::string_view>{}(text), position,
                          [&](size_t recorded) { return textAt(recorded) == text; });
    }
    // The same for a text known by a well-spread hash of it and a test of whether the text at a
    // recorded position is the same.
    template <typename IsSame>
    std::pair<size_t, bool> findHashed(size_t hash, size_t position, const IsSame& isSame) {
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.generation != generation_) {
                slot = {hash, static_cast<uint32_t>(position), generation_};
                return {position, true};
            }
            if (slot.hash == hash && isSame(slot.position)) return {slot.position, false};
        }
    }
    // Whether `text` is recorded, without recording it.
    template <typename TextAt>
    bool contains(std::string_view text, const TextAt& textAt) const {
        return containsHashed(std::hash<std::string_view>{}(text), text, textAt);
    }
    // The same for a text whose hash (as find takes it) is known.
    template <typename TextAt>
    bool containsHashed(size_t hash, std::string_view text, const TextAt& textAt) const {
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.generation != generation_) return false;
            if (slot.hash == hash && textAt(slot.position) == text) return true;
        }
    }

private:
    struct Slot {
        size_t hash = 0;
        uint32_t position = 0;  // positions stay far below 2^32: they count a beam's extensions
        uint32_t generation = 0;
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    uint32_t generation_ = 0;  // slots of earlier generations are free
};

}  // namespace pinloom
