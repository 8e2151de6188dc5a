// How the A-track decoder's units merge by text: positions of distinct texts (so the span look-up and
// the beams keep one entry per text without allocating per text), hashes of texts joined from two
// parts, and the distinct first and last characters a join looks pair scores up for. Internal to the
// decoder's units.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Unicode.h"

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

// Texts joined from two parts (a path's text and a word), hashed and compared without joining them.
// The hash is polynomial in the bytes, so a text's hash follows from its parts' whatever the split.
inline constexpr uint64_t kTextHashBase = 0x100000001B3ull;

inline uint64_t partHash(std::string_view part) {
    uint64_t h = 0;
    for (char c : part) h = h * kTextHashBase + static_cast<unsigned char>(c);
    return h;
}

inline uint64_t partPower(size_t length) {
    // Words and most sentences are shorter than the table.
    static const auto powers = [] {
        std::array<uint64_t, 128> table{};
        uint64_t p = 1;
        for (auto& entry : table) {
            entry = p;
            p *= kTextHashBase;
        }
        return table;
    }();
    if (length < powers.size()) return powers[length];
    uint64_t p = powers.back() * kTextHashBase;
    for (size_t i = powers.size(); i < length; ++i) p *= kTextHashBase;
    return p;
}

// The polynomial hash spread over all bits, as the index takes its low bits.
inline size_t spreadHash(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<size_t>(h);
}

// The order of a1 + a2 and b1 + b2 as texts (negative, zero, positive).
inline int compareJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
    while (true) {
        if (a1.empty()) std::swap(a1, a2);
        if (b1.empty()) std::swap(b1, b2);
        if (a1.empty() || b1.empty()) break;
        const size_t n = std::min(a1.size(), b1.size());
        if (const int c = a1.substr(0, n).compare(b1.substr(0, n)); c != 0) return c;
        a1.remove_prefix(n);
        b1.remove_prefix(n);
    }
    const size_t a = a1.size() + a2.size();
    const size_t b = b1.size() + b2.size();
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The distinct last characters of a list of paths, in first-seen order, and for each path the index
// of its own (0 for a path without one, which never reads it).
template <typename Paths>
void distinctLastScalars(const Paths& paths, std::vector<char32_t>& chars, std::vector<size_t>& indexOf) {
    chars.clear();
    indexOf.assign(paths.size(), 0);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i].lastScalar) continue;
        auto found = std::find(chars.begin(), chars.end(), *paths[i].lastScalar);
        indexOf[i] = static_cast<size_t>(found - chars.begin());
        if (found == chars.end()) chars.push_back(*paths[i].lastScalar);
    }
}

template <typename Paths>
std::pair<std::vector<char32_t>, std::vector<size_t>> distinctLastScalars(const Paths& paths) {
    std::pair<std::vector<char32_t>, std::vector<size_t>> result;
    distinctLastScalars(paths, result.first, result.second);
    return result;
}

// The distinct first characters of words, in first-seen order, and for each word the index of its
// own (kNoScalar for an empty word).
inline constexpr size_t kNoScalar = ~size_t(0);

template <typename Words, typename WordOf>
void distinctFirstScalars(const Words& words, const WordOf& wordOf, std::vector<char32_t>& chars,
                          std::vector<size_t>& indexOf) {
    chars.clear();
    indexOf.assign(words.size(), kNoScalar);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = wordOf(words[i]);
        if (word.empty()) continue;
        const char32_t first = unicode::firstScalar(word);
        auto found = std::find(chars.begin(), chars.end(), first);
        indexOf[i] = static_cast<size_t>(found - chars.begin());
        if (found == chars.end()) chars.push_back(first);
    }
}

template <typename Words, typename WordOf>
std::pair<std::vector<char32_t>, std::vector<size_t>> distinctFirstScalars(const Words& words, const WordOf& wordOf) {
    std::pair<std::vector<char32_t>, std::vector<size_t>> result;
    distinctFirstScalars(words, wordOf, result.first, result.second);
    return result;
}

}  // namespace pinloom
