#include "PinloomCore/wire/WirePlist.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <plist/plist.h>
#include <type_traits>

#include "PinloomCore/wire/PlistTrailer.h"
#include "PinloomCore/wire/WireError.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

[[noreturn]] void corrupted(std::string description) {
    throw WireError(WireError::Case::dataCorrupted, {}, std::move(description));
}

[[noreturn]] void invalid(std::string description) {
    throw WireError(WireError::Case::invalidValue, {}, std::move(description));
}

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};
using MallocPtr = std::unique_ptr<char, MallocFree>;

// ---- writing ----

void checkString(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) invalid("A property-list string cannot hold U+0000 here.");
    if (!unicode::isWellFormedUTF8(s)) invalid("A property-list string must be valid UTF-8.");
}

// The length of the run of ASCII bytes other than zero that `s` begins with, eight bytes at a time.
inline size_t asciiPrefix(const uint8_t* u, size_t n) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        uint64_t word;
        std::memcpy(&word, u + i, 8);
        // A byte at or above 0x80, or a zero byte, ends the run.
        if ((word & highs) != 0 || ((word - ones) & ~word & highs) != 0) break;
    }
    while (i < n && u[i] != 0 && u[i] < 0x80) ++i;
    return i;
}

// `n` bytes of UTF-8 as big-endian UTF-16 code units at `p`, checked as checkString checks them: the
// end of the units, or nullptr for a text that is not well-formed UTF-8 or holds U+0000. Writes at
// most two bytes per byte read.
uint8_t* utf16FromUTF8(uint8_t* p, const uint8_t* u, size_t n) {
    auto put = [&p](uint32_t unit) {
        const uint16_t big = __builtin_bswap16(uint16_t(unit));
        std::memcpy(p, &big, 2);
        p += 2;
    };
    auto continuation = [](uint8_t b) { return (b & 0xC0) == 0x80; };
    size_t i = 0;
    while (i < n) {
        const uint8_t b = u[i];
        if (b < 0x80) {
            if (b == 0) return nullptr;
            put(b);
            i += 1;
        } else if ((b & 0xF0) == 0xE0) {
            // Most of Han. No overlong forms (below U+0800) and no surrogates (U+D800 to U+DFFF).
            if (n - i < 3 || ((u[i + 1] ^ 0x80) | (u[i + 2] ^ 0x80)) & 0xC0) return nullptr;
            const uint32_t scalar = uint32_t(b & 0x0F) << 12 | uint32_t(u[i + 1] & 0x3F) << 6 | (u[i + 2] & 0x3F);
            if (scalar < 0x800 || (scalar & 0xF800) == 0xD800) return nullptr;
            put(scalar);
            i += 3;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (n - i < 2 || !continuation(u[i + 1])) return nullptr;
            put(uint32_t(b & 0x1F) << 6 | (u[i + 1] & 0x3F));
            i += 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            // No overlong forms (F0 below 90) and nothing above U+10FFFF (F4 above 8F).
            if (n - i < 4 || !continuation(u[i + 1]) || !continuation(u[i + 2]) || !continuation(u[i + 3]))
                return nullptr;
            if ((b == 0xF0 && u[i + 1] < 0x90) || (b == 0xF4 && u[i + 1] > 0x8F)) return nullptr;
            const uint32_t scalar = (uint32_t(b & 0x07) << 18 | uint32_t(u[i + 1] & 0x3F) << 12 |
                                     uint32_t(u[i + 2] & 0x3F) << 6 | (u[i + 3] & 0x3F)) -
                                    0x10000;
            put(0xD800 | (scalar >> 10));
            put(0xDC00 | (scalar & 0x3FF));
            i += 4;
        } else {
            return nullptr;
        }
    }
    return p;
}

// The first and the last `sizeof(Word)` of `n` bytes, `n` at least that and at most twice it.
template <class Word>
inline void copyBothEnds(uint8_t* to, const uint8_t* from, size_t n) {
    Word head, tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies `n` bytes that do not overlap; the few dozen between two containers of a record, and most
// texts, in two moves of fixed size that may overlap each other instead of a call.
inline void copyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    struct Sixteen {
        uint8_t bytes[16];
    };
    if (n > 32) return void(std::memcpy(to, from, n));
    if (n >= 16) return copyBothEnds<Sixteen>(to, from, n);
    if (n >= 8) return copyBothEnds<uint64_t>(to, from, n);
    if (n >= 4) return copyBothEnds<uint32_t>(to, from, n);
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Whether two texts of `n` bytes are the same; short ones, most record keys and words, without a call.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4 && n < 8) {
        uint32_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    // Longer: eight bytes at a time, the last eight overlapping.
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
}

PlistPtr toPlist(const WireValue& value) {
    switch (value.kind()) {
        case WireValue::Kind::null: invalid("A property list cannot hold null.");
        case WireValue::Kind::boolean: return PlistPtr(plist_new_bool(*value.boolean() ? 1 : 0));
        case WireValue::Kind::integer: {
            auto i = value.int64();
            if (!i) invalid("A property-list integer above INT64_MAX cannot be written.");
            // The library keeps integers as 64 raw bits; a negative one is written in two's complement.
            return PlistPtr(plist_new_uint(uint64_t(*i)));
        }
        case WireValue::Kind::real: return PlistPtr(plist_new_real(*value.real()));
        case WireValue::Kind::string:
            checkString(*value.string());
            return PlistPtr(plist_new_string(value.string()->c_str()));
        case WireValue::Kind::array: {
            PlistPtr array(plist_new_array());
            for (const auto& element : *value.array()) plist_array_append_item(array.get(), toPlist(element).release());
            return array;
        }
        case WireValue::Kind::object: {
            PlistPtr dict(plist_new_dict());
            for (const auto& member : *value.object()) {
                checkString(member.key);
                plist_dict_set_item(dict.get(), member.key.c_str(), toPlist(member.value).release());
            }
            return dict;
        }
    }
    invalid("Unknown value kind.");
}

// ---- writing a binary property list ----

size_t widthFor(uint64_t v) { return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x100000000 ? 4 : 8; }

// The nibble of an integer's marker for a width of 1, 2, 4 or 8 bytes.
uint8_t widthCode(size_t width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

uint8_t* putBigEndian(uint8_t* p, uint64_t v, size_t width) {
    // References and offsets are one or two bytes in almost every list; those widths skip the loop.
    if (width == 1) {
        *p = uint8_t(v);
        return p + 1;
    }
    if (width == 2) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
        return p + 2;
    }
    if (width == 8) {
        const uint64_t big = __builtin_bswap64(v);
        std::memcpy(p, &big, 8);
        return p + 8;
    }
    for (size_t i = width; i-- > 0;) *p++ = uint8_t(v >> (8 * i));
    return p;
}

// The table hash of a string: a few multiplications per eight bytes, inline, since every key of every
// record is looked up.
[[gnu::always_inline]] inline uint64_t hashOf(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    // The last bytes, in loads of fixed width that may overlap (the length is already in the hash).
    const size_t rest = s.size() - i;
    const auto* t = reinterpret_cast<const uint8_t*>(s.data()) + i;
    uint64_t tail = 0;
    if (rest >= 4) {
        uint32_t front, back;
        std::memcpy(&front, t, 4);
        std::memcpy(&back, t + rest - 4, 4);
        tail = front | uint64_t(back) << 32;
    } else if (rest > 0) {
        tail = t[0] | uint64_t(t[rest / 2]) << 8 | uint64_t(t[rest - 1]) << 16;
    }
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// Object indices by the 64 bits of a scalar: open addressing in a power-of-two table at most half full.
class ScalarIndex {
public:
    // The index recorded for `bits`, or `fresh` once it has been recorded; the flag says which.
    std::pair<uint32_t, bool> findOrAdd(uint64_t bits, uint32_t fresh) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = mix(bits) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.index == 0) {
                slot = {bits, fresh + 1};
                ++count_;
                return {fresh, true};
            }
            if (slot.bits == bits) return {slot.index - 1, false};
        }
    }

    void clear() {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        count_ = 0;
    }

private:
    struct Slot {
        uint64_t bits = 0;
        uint32_t index = 0;  // object index plus one; zero marks a free slot
    };
    static uint64_t mix(uint64_t v) {
        v *= 0x9E3779B97F4A7C15ull;
        return v ^ (v >> 31);
    }
    void grow() {
        std::vector<Slot> old(std::max<size_t>(64, 2 * slots_.size()));
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.index == 0) continue;
            size_t i = mix(slot.bits) & mask;
            while (slots_[i].index != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

}  // namespace

// Writes "bplist00" from a tree or from values given one by one. Every container is its own object and
// scalars are shared by value, as other writers do; references and offsets take the smallest width
// that holds them. Non-ASCII strings are written as UTF-16, which is what readers expect of them. The
// objects are listed in the order a depth-first walk of the tree meets them (a container before its
// members, a key before its value), so the same values give the same bytes whichever way they came.
//
// A scalar or a string is encoded into the leaf bytes as soon as it is first given; a container, whose
// size depends on the reference width that only the whole list decides, is written at the end between
// the runs of leaf bytes that stand around it. The list is then one pass of copies into a buffer of its
// exact size. The tables that share equal values are stamped with the list they belong to, so a writer
// kept for the next list starts it without wiping them.
class BinaryPlistEncoder::Writer : public BinaryPlistEncoder::Front {
public:
    enum class Type : uint8_t { array, dict };

    Writer() {
        // Room for a typing reply, so that listing it does not move anything again and again.
        objects_.reserve(1024);
        containers_.reserve(512);
        refs_.reserve(2048);
        pending_.reserve(256);
        open_.reserve(16);
        stringSlots_.resize(512);
        growLeaves(16 * 1024);
    }

    // Back to an empty list, keeping the room taken so far.
    void clear() {
        objects_.clear();
        containers_.clear();
        refs_.clear();
        open_.clear();
        pending_.clear();
        owned_.clear();
        trees_.clear();
        stringCount_ = 0;
        leafLength_ = 0;
        markerBytes_ = 0;
        booleans_[0] = booleans_[1] = absent;
        integers_.clear();
        reals_.clear();
        if (++generation_ == 0) {
            // Once in four billion lists the stamps come round again: wipe them.
            std::fill(stringSlots_.begin(), stringSlots_.end(), StringSlot{});
            keyCache_.fill({});
            std::fill(recordKeySlots_.begin(), recordKeySlots_.end(), RecordKeySlot{});
            generation_ = 1;
        }
    }
    // Whether the room taken is small enough to keep for the next list.
    bool worthKeeping() const {
        return objects_.capacity() <= 8192 && refs_.capacity() <= 16384 && leafCapacity_ <= 256 * 1024;
    }

    std::string write(const WireValue& root, size_t prefix = 0) {
        add(root);
        return finish(prefix);
    }

    // ---- values one by one ----

    void boolean(bool b) {
        if (booleans_[b] == absent) {
            booleans_[b] = uint32_t(objects_.size());
            *room(1) = b ? 0x09 : 0x08;
            addLeaf(1);
        }
        place(booleans_[b]);
    }
    void integer(int64_t i) { place(addInteger(uint64_t(i))); }
    void unsignedInteger(uint64_t u) {
        if (u > uint64_t(INT64_MAX)) invalid("A property-list integer above INT64_MAX cannot be written.");
        integer(int64_t(u));
    }
    void real(double d) { place(addReal(d)); }
    void string(std::string_view s) { place(addString(s)); }
    // A key found in the key cache, or not yet: the cache is filled with it.
    void key(std::string_view k) { place(keyObject(k)); }
    // A record's key, found in the table of record keys, or found now; `at` is its slot there, and
    // `given` how many slots the kinds of record made so far have taken.
    void recordKey(std::string_view k, size_t at, size_t given) { place(recordKeyObject(k, at, given)); }
    uint32_t recordKeyObject(std::string_view k, size_t at, size_t given) {
        if (at >= recordKeySlots_.size()) {
            recordKeySlots_.resize(std::max(at + 1, given));
            recordKeys_ = recordKeySlots_.data();
            recordKeyCount_ = recordKeySlots_.size();
        }
        RecordKeySlot& slot = recordKeySlots_[at];
        if (slot.generation != generation_) slot = {generation_, keyObject(k)};
        return slot.index;
    }

    // A dictionary of one record key holding an empty dictionary, without opening it: the objects,
    // container and references that beginning and ending it would give.
    void emptyCase(std::string_view k, size_t at, size_t given) {
        const uint32_t index = uint32_t(objects_.size());
        objects_.push_back(uint64_t(leafLength_) << 3 | containerBit);
        const uint32_t name = recordKeyObject(k, at, given);
        const uint32_t empty = uint32_t(objects_.size());
        objects_.push_back(uint64_t(leafLength_) << 3 | emptyDictionaryBits);
        containers_.push_back({refs_.size(), 1, Type::dict});
        refs_.push_back(name);
        refs_.push_back(empty);
        markerBytes_ += 2;  // its marker and the empty one's
        place(index);
    }
    void ownedString(std::string s) { string(owned_.emplace_back(std::move(s))); }
    void value(WireValue tree) { add(trees_.emplace_back(std::move(tree))); }

    // An empty array or dictionary (their bits above): a container begun and ended at once.
    void emptyContainer(uint64_t bits) {
        const uint32_t index = uint32_t(objects_.size());
        objects_.push_back(uint64_t(leafLength_) << 3 | bits);
        markerBytes_ += 1;
        place(index);
    }

    void beginContainer(Type type) {
        const uint32_t index = uint32_t(objects_.size());
        objects_.push_back(uint64_t(leafLength_) << 3 | containerBit);
        open_.push_back({index, uint32_t(containers_.size()), pending_.size()});
        containers_.push_back({0, 0, type});
    }
    void endContainer(Type type) {
        assert(!open_.empty() && containers_[open_.back().container].type == type);
        const Open open = open_.back();
        open_.pop_back();
        Container& container = containers_[open.container];
        const size_t refs = pending_.size() - open.firstPending;
        // A dictionary's references stay as given, key and value in turn; they are written as every
        // key, then every value.
        assert(type == Type::array || refs % 2 == 0);
        container.firstRef = refs_.size();
        container.count = type == Type::array ? refs : refs / 2;
        if (refs != 0) {
            refs_.append(pending_.data() + open.firstPending, refs);
            pending_.shrink(open.firstPending);
        }
        markerBytes_ += markerSize(container.count);
        place(open.index);
    }

    std::string finish(size_t prefix) {
        assert(open_.empty() && !objects_.empty());
        const size_t refSize = widthFor(objects_.size());
        const uint64_t tableOffset = 8 + leafLength_ + markerBytes_ + refs_.size() * refSize;
        const size_t offsetSize = widthFor(tableOffset);
        std::string out(prefix + size_t(tableOffset + objects_.size() * offsetSize + 32), '\0');
        auto* const start = reinterpret_cast<uint8_t*>(out.data()) + prefix;
        std::memcpy(start, "bplist00", 8);
        // Offsets go straight into the table, which the objects are written in front of.
        uint8_t* table = start + tableOffset;
        uint8_t* const body = start + 8;
        size_t copied = 0;  // leaf bytes in place so far
        size_t shift = 0;  // container bytes in place so far, which move the leaves after them
        const Container* container = containers_.data();
        for (const uint64_t object : objects_) {
            const size_t at = size_t(object >> 3);
            const size_t offset = 8 + at + shift;
            if (offsetSize == 2) {
                const uint16_t big = __builtin_bswap16(uint16_t(offset));
                std::memcpy(table, &big, 2);
                table += 2;
            } else {
                table = putBigEndian(table, offset, offsetSize);
            }
            if ((object & containerBit) == 0) continue;
            if (at != copied) {
                copyBytes(body + copied + shift, leaves_.get() + copied, at - copied);
                copied = at;
            }
            if ((object & emptyBit) != 0) {
                // Most containers of a typing reply are given empty: a marker byte alone.
                body[at + shift] = (object & dictionaryBit) != 0 ? 0xD0 : 0xA0;
                ++shift;
                continue;
            }
            const Container& c = *container++;
            if (c.count == 0) {
                body[at + shift] = c.type == Type::array ? 0xA0 : 0xD0;
                ++shift;
                continue;
            }
            uint8_t* const end = writeContainer(body + at + shift, c, refSize);
            shift = size_t(end - body) - at;
        }
        std::memcpy(body + copied + shift, leaves_.get() + copied, leafLength_ - copied);
        assert(8 + leafLength_ + shift == tableOffset);
        uint8_t* trailer = table + 6;  // six unused bytes, already zero
        *trailer++ = uint8_t(offsetSize);
        *trailer++ = uint8_t(refSize);
        trailer = putBigEndian(trailer, objects_.size(), 8);
        trailer = putBigEndian(trailer, 0, 8);  // the root is the first object
        putBigEndian(trailer, tableOffset, 8);
        return out;
    }

private:
    struct Container {
        size_t firstRef;  // its references in refs_: an array's elements; a dictionary's key, value pairs
        size_t count;  // members
        Type type;
    };
    struct Open {
        uint32_t index;  // the container's object
        uint32_t container;  // and its entry in containers_
        size_t firstPending;  // where its references begin in pending_
    };
    struct StringSlot {
        uint32_t generation = 0;  // the list it belongs to; any other marks a free slot
        uint32_t hash = 0;  // the top half of the text's hash
        uint32_t index = 0;  // its object
        uint32_t size = 0;  // of the text; a text of 4 GiB or more is never shared
        const char* data = nullptr;  // the text
    };

    // The string of a key, through the key cache.
    uint32_t keyObject(std::string_view k) {
        KeyCacheEntry& entry = keyCache_[keySlot(k)];
        if (entry.data == k.data() && entry.size == k.size() && entry.generation == generation_) return entry.index;
        const uint32_t index = addString(k);
        if (!k.empty()) entry = {k.data(), k.size(), generation_, index};
        return index;
    }

    // A value given one by one goes into the open container; the root's stays in front.
    void place(uint32_t index) { pending_.push_back(index); }


    // Room for `n` more leaf bytes, at the returned address; addLeaf then makes what was written there
    // the next object and returns its index.
    uint8_t* room(size_t n) {
        if (leafCapacity_ - leafLength_ < n) [[unlikely]]
            growLeaves(std::max(2 * leafCapacity_, leafLength_ + n));
        return leaves_.get() + leafLength_;
    }
    uint32_t addLeaf(size_t written) {
        const uint32_t index = uint32_t(objects_.size());
        objects_.push_back(uint64_t(leafLength_) << 3);
        leafLength_ += written;
        return index;
    }
    void growLeaves(size_t capacity) {
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (leafLength_ != 0) std::memcpy(grown.get(), leaves_.get(), leafLength_);
        leaves_ = std::move(grown);
        leafCapacity_ = capacity;
    }

    uint32_t addInteger(uint64_t bits) {
        const auto [index, fresh] = integers_.findOrAdd(bits, uint32_t(objects_.size()));
        if (fresh) {
            // Widths below eight bytes are read as unsigned, so a negative integer takes all eight.
            const size_t width = int64_t(bits) < 0 ? 8 : widthFor(bits);
            uint8_t* p = room(9);
            *p = uint8_t(0x10 | widthCode(width));
            putBigEndian(p + 1, bits, width);
            addLeaf(1 + width);
        }
        return index;
    }

    uint32_t addReal(double d) {
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        const auto [index, fresh] = reals_.findOrAdd(bits, uint32_t(objects_.size()));
        if (fresh) {
            uint8_t* p = room(9);
            *p = 0x23;
            putBigEndian(p + 1, bits, 8);
            addLeaf(9);
        }
        return index;
    }

public:
    // The object of a string met before in this list, or of a new one. Found without a call; the table
    // is grown after adding, so that it always has a free slot.
    uint32_t addString(std::string_view s) {
        const uint64_t h = hashOf(s);
        const uint32_t top = uint32_t(h >> 32);
        const size_t mask = stringSlots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            StringSlot& slot = stringSlots_[i];
            if (slot.generation != generation_) return newString(s, slot, top);
            if (slot.hash == top && slot.size == s.size() && sameBytes(slot.data, s.data(), slot.size))
                return slot.index;
        }
    }

private:
    [[gnu::noinline]] uint32_t newString(std::string_view s, StringSlot& slot, uint32_t top) {
        const uint32_t index = writeString(s);
        slot = {generation_, top, index, uint32_t(s.size()), s.data()};
        // At most three quarters full, in few cache lines.
        if (4 * ++stringCount_ >= 3 * stringSlots_.size()) growStringSlots();
        return index;
    }

    void growStringSlots() {
        std::vector<StringSlot> grown(2 * stringSlots_.size());
        const size_t mask = grown.size() - 1;
        for (const StringSlot& slot : stringSlots_) {
            if (slot.generation != generation_) continue;
            size_t i = hashOf({slot.data, slot.size}) & mask;
            while (grown[i].generation == generation_) i = (i + 1) & mask;
            grown[i] = slot;
        }
        stringSlots_.swap(grown);
    }

    // A new string's object: ASCII byte for byte, anything else as big-endian UTF-16 code units.
    uint32_t writeString(std::string_view s) {
        const auto* u = reinterpret_cast<const uint8_t*>(s.data());
        const size_t n = s.size();
        uint8_t* const first = room(11 + 2 * n);
        const size_t ascii = asciiPrefix(u, n);
        if (ascii == n) {
            uint8_t* p = writeMarker(first, 0x50, n);
            copyBytes(p, u, n);
            return addLeaf(size_t(p + n - first));
        }
        // The units go after a marker of one byte, which holds a count below 15; a longer text's
        // units move up behind its longer marker.
        uint8_t* p = first + 1;
        for (size_t i = 0; i < ascii; ++i, p += 2) {
            p[0] = 0;
            p[1] = u[i];
        }
        p = utf16FromUTF8(p, u + ascii, n - ascii);
        if (!p) {
            checkString(s);  // throws the refusal for what the text holds
            invalid("A property-list string must be valid UTF-8.");
        }
        const size_t count = size_t(p - first - 1) / 2;
        if (count >= 15) {
            const size_t marker = markerSize(count);
            std::memmove(first + marker, first + 1, 2 * count);
            p += marker - 1;
        }
        writeMarker(first, 0x60, count);
        return addLeaf(size_t(p - first));
    }

    void add(const WireValue& value) {
        switch (value.kind()) {
            case WireValue::Kind::null: invalid("A property list cannot hold null.");
            case WireValue::Kind::boolean: return boolean(*value.boolean());
            case WireValue::Kind::integer: {
                auto i = value.int64();
                if (!i) invalid("A property-list integer above INT64_MAX cannot be written.");
                return integer(*i);
            }
            case WireValue::Kind::real: return real(*value.real());
            case WireValue::Kind::string: return string(*value.string());
            case WireValue::Kind::array:
                beginContainer(Type::array);
                for (const auto& element : *value.array()) add(element);
                return endContainer(Type::array);
            case WireValue::Kind::object:
                beginContainer(Type::dict);
                for (const auto& member : *value.object()) {
                    string(member.key);
                    add(member.value);
                }
                return endContainer(Type::dict);
        }
        invalid("Unknown value kind.");
    }

    // A marker with a count: in its low nibble below 15, otherwise in an integer that follows.
    static size_t markerSize(uint64_t count) { return count < 15 ? 1 : 2 + widthFor(count); }

    static uint8_t* writeMarker(uint8_t* p, uint8_t type, uint64_t count) {
        if (count < 15) {
            *p++ = uint8_t(type | count);
            return p;
        }
        *p++ = uint8_t(type | 0x0F);
        const size_t width = widthFor(count);
        *p++ = uint8_t(0x10 | widthCode(width));
        return putBigEndian(p, count, width);
    }

    uint8_t* writeContainer(uint8_t* p, const Container& container, size_t refSize) const {
        const bool array = container.type == Type::array;
        const size_t count = container.count;
        p = writeMarker(p, array ? 0xA0 : 0xD0, count);
        const uint32_t* ref = refs_.data() + container.firstRef;
        if (refSize == 2) {
            // Almost every list: a few hundred to some thousand objects.
            if (array) {
                for (size_t i = 0; i < count; ++i) putRef16(p + 2 * i, ref[i]);
                return p + 2 * count;
            }
            // Every key, then every value.
            for (size_t i = 0; i < count; ++i) {
                putRef16(p + 2 * i, ref[2 * i]);
                putRef16(p + 2 * (count + i), ref[2 * i + 1]);
            }
            return p + 4 * count;
        }
        if (array) return writeRefs(p, ref, count, 1, refSize);
        p = writeRefs(p, ref, count, 2, refSize);  // the keys
        return writeRefs(p, ref + 1, count, 2, refSize);  // the values
    }

    static void putRef16(uint8_t* p, uint32_t ref) {
        const uint16_t big = __builtin_bswap16(uint16_t(ref));
        std::memcpy(p, &big, 2);
    }

    static uint8_t* writeRefs(uint8_t* p, const uint32_t* ref, size_t count, size_t stride, size_t refSize) {
        if (refSize == 1) {
            for (size_t i = 0; i < count; ++i) *p++ = uint8_t(ref[i * stride]);
        } else {
            for (size_t i = 0; i < count; ++i) p = putBigEndian(p, ref[i * stride], refSize);
        }
        return p;
    }

    PlistWriterBuffer<Container> containers_;  // the containers not given empty, in list order
    PlistWriterBuffer<uint32_t> refs_;
    std::unique_ptr<uint8_t[]> leaves_;
    size_t leafCapacity_ = 0;
    // Values given one by one: the containers still open, and the references of their members so far.
    PlistWriterBuffer<Open> open_;

    // What the list refers to that the caller does not keep: texts made for it and trees given whole.
    std::deque<std::string> owned_;
    std::deque<WireValue> trees_;
    // Keys repeat in every record, so strings are shared through an open-addressing table, a power of
    // two in size and at most three quarters full.
    std::vector<StringSlot> stringSlots_;
    size_t stringCount_ = 0;  // the distinct texts
    std::vector<RecordKeySlot> recordKeySlots_;
    ScalarIndex integers_, reals_;  // by value bits
};

// Every reply is written by a new encoder; its tables and buffers are kept per thread for the next one,
// since allocating them afresh each time costs the engine fresh pages for every key.
std::unique_ptr<BinaryPlistEncoder::Writer>& BinaryPlistEncoder::spareWriter() {
    thread_local std::unique_ptr<Writer> spare;
    return spare;
}

BinaryPlistEncoder::BinaryPlistEncoder()
    : writer_(spareWriter() ? std::move(spareWriter()) : std::make_unique<Writer>()), front_(writer_.get()) {}

BinaryPlistEncoder::~BinaryPlistEncoder() {
    if (!writer_->worthKeeping()) return;
    writer_->clear();
    spareWriter() = std::move(writer_);
}

void BinaryPlistEncoder::newBoolean(bool b) { writer_->boolean(b); }
void BinaryPlistEncoder::newKey(std::string_view k) { writer_->key(k); }

namespace {

std::atomic<uint32_t> recordKeysGiven{0};  // slots taken by the kinds of record made so far

}  // namespace

BinaryPlistEncoder::RecordKeys::RecordKeys(std::span<const std::string_view> keys)
    : keys_(keys), first_(recordKeysGiven.fetch_add(uint32_t(keys.size()))) {}

void BinaryPlistEncoder::newRecordKey(const RecordKeys& keys, size_t field) {
    writer_->recordKey(keys.keys_[field], keys.first_ + field, recordKeysGiven.load());
}

void BinaryPlistEncoder::emptyCase(const RecordKeys& keys, size_t field) {
    writer_->emptyCase(keys.keys_[field], keys.first_ + field, recordKeysGiven.load());
}
void BinaryPlistEncoder::newEmptyContainer(uint64_t bits) { writer_->emptyContainer(bits); }
void BinaryPlistEncoder::integer(int64_t i) { writer_->integer(i); }
void BinaryPlistEncoder::unsignedInteger(uint64_t u) { writer_->unsignedInteger(u); }
void BinaryPlistEncoder::real(double d) { writer_->real(d); }
uint32_t BinaryPlistEncoder::internString(std::string_view s) { return writer_->addString(s); }
void BinaryPlistEncoder::ownedString(std::string s) { writer_->ownedString(std::move(s)); }
void BinaryPlistEncoder::beginArray() { writer_->beginContainer(Writer::Type::array); }
void BinaryPlistEncoder::endArray() { writer_->endContainer(Writer::Type::array); }
void BinaryPlistEncoder::beginDictionary() { writer_->beginContainer(Writer::Type::dict); }
void BinaryPlistEncoder::ownedKey(std::string k) { writer_->ownedString(std::move(k)); }
void BinaryPlistEncoder::endDictionary() { writer_->endContainer(Writer::Type::dict); }
void BinaryPlistEncoder::value(WireValue tree) { writer_->value(std::move(tree)); }
std::string BinaryPlistEncoder::finish(size_t prefix) { return writer_->finish(prefix); }

namespace {

// ---- checking a binary property list before it is read ----

uint64_t readBigEndian(const uint8_t* p, size_t n) {
    // References and offsets are one or two bytes in almost every list; those widths skip the loop.
    if (n == 1) return p[0];
    if (n == 2) return uint64_t(p[0]) << 8 | p[1];
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

class BinaryPlistGuard {
public:
    BinaryPlistGuard(std::string_view bytes, const WireLimits& limits)
        : data_(reinterpret_cast<const uint8_t*>(bytes.data())), size_(bytes.size()), limits_(limits) {}

    // The trailer: widths, object count, root and offset table.
    void checkTrailer() {
        if (size_ < 8 + 32) corrupted("The binary property list is truncated.");
        const auto trailer = readBinaryPlistTrailer(data_, size_);
        if (!trailer) corrupted("The binary property list has a bad trailer.");
        offsetSize_ = trailer->offsetSize;
        refSize_ = trailer->refSize;
        objectCount_ = trailer->objectCount;
        tableOffset_ = trailer->tableOffset;
        top_ = trailer->top;
    }

    // The trailer and every value reachable from the root.
    void check() {
        checkTrailer();
        walk(top_);
    }

    // The trailer's fields, valid once checkTrailer() has returned.
    uint64_t top() const { return top_; }
    uint64_t offsetOf(uint64_t object) const {
        const uint64_t offset = readBigEndian(data_ + tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_)
            corrupted("A binary property-list object lies outside the object area.");
        return offset;
    }

    size_t referenceSize() const { return refSize_; }
    uint64_t objectCount() const { return objectCount_; }
    uint64_t tableOffset() const { return tableOffset_; }
    const WireLimits& limits() const { return limits_; }

    // Bytes between `position` and the offset table, where every object must end.
    uint64_t available(uint64_t position) const { return position <= tableOffset_ ? tableOffset_ - position : 0; }

    // The element count of a string, array or dictionary: the low nibble, or a following integer.
    uint64_t countAt(uint64_t offset, uint64_t& position) const {
        const uint8_t nibble = data_[offset] & 0x0F;
        position = offset + 1;
        if (nibble != 0x0F) return nibble;
        if (available(position) < 1) corrupted("A binary property-list count is truncated.");
        const uint8_t marker = data_[position];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) corrupted("A binary property-list count is malformed.");
        const size_t width = size_t(1) << (marker & 0x0F);
        if (available(position + 1) < width) corrupted("A binary property-list count is truncated.");
        const uint64_t count = readBigEndian(data_ + position + 1, width);
        position += 1 + width;
        return count;
    }

    uint8_t markerOf(uint64_t object) const { return data_[offsetOf(object)]; }
    uint64_t referenceAt(uint64_t position) const { return readBigEndian(data_ + position, refSize_); }
    const uint8_t* data() const { return data_; }

    static bool isContainer(uint8_t marker) { return (marker >> 4) == 0xA || (marker >> 4) == 0xD; }

    // Checks the value at `offset`, which is no array or dictionary: its kind and its bytes. Returns
    // scalarString for a string, scalarOther for any other value.
    static constexpr uint8_t scalarOther = 1, scalarString = 2;
    uint8_t checkScalar(uint64_t offset) const {
        const uint8_t marker = data_[offset];
        const uint8_t nibble = marker & 0x0F;
        switch (marker >> 4) {
            case 0x0:
                if (nibble != 0x8 && nibble != 0x9) corrupted("The property list holds an unsupported value.");
                return scalarOther;
            case 0x1: {
                if (nibble > 4) corrupted("A binary property-list integer is malformed.");
                const size_t width = size_t(1) << nibble;
                if (available(offset + 1) < width) corrupted("A binary property-list integer is truncated.");
                // Sixteen bytes only hold unsigned values; the tree keeps integers up to INT64_MAX here.
                if (width == 16 && (readBigEndian(data_ + offset + 1, 8) != 0 || data_[offset + 9] >= 0x80))
                    corrupted("A property-list integer is out of range.");
                return scalarOther;
            }
            case 0x2:
                if (nibble != 2 && nibble != 3) corrupted("A binary property-list real is malformed.");
                if (available(offset + 1) < (size_t(1) << nibble))
                    corrupted("A binary property-list real is truncated.");
                return scalarOther;
            case 0x5: {
                uint64_t position = 0;
                const uint64_t count = countAt(offset, position);
                if (available(position) < count) corrupted("A binary property-list string is truncated.");
                if (std::memchr(data_ + position, 0, count)) corrupted("A property-list string holds U+0000.");
                // Bytes taken as UTF-8, checked here so that a reader that skips values refuses
                // what one that reads them all refuses.
                if (!unicode::isWellFormedUTF8({reinterpret_cast<const char*>(data_ + position), size_t(count)}))
                    corrupted("A property-list string is not valid UTF-8 without U+0000.");
                return scalarString;
            }
            case 0x6: {
                uint64_t position = 0;
                const uint64_t count = countAt(offset, position);
                if (available(position) / 2 < count) corrupted("A binary property-list string is truncated.");
                checkUTF16(data_ + position, count);
                return scalarString;
            }
            default: corrupted("The property list holds an unsupported value.");
        }
    }

    // The member count of the array or dictionary at `offset` with `depth` containers above it, and in
    // `position` where its references begin: within the nesting limit, its references within the data.
    uint64_t containerAt(uint64_t offset, size_t depth, uint64_t& position) const {
        if (depth + 1 > limits_.maxDepth) corrupted("The property list is nested deeper than allowed.");
        const uint64_t count = countAt(offset, position);
        const uint64_t refs = (data_[offset] >> 4) == 0xD ? count * 2 : count;
        if (count > limits_.maxNodes || available(position) / refSize_ < refs)
            corrupted("A binary property-list container is truncated.");
        return count;
    }

private:
    void walk(uint64_t top) {
        struct Pending {
            uint64_t object;
            size_t depth;  // containers above it
        };
        std::vector<Pending> stack{{top, 0}};
        // A shared scalar counts at every use but its bytes need checking only once; keys recur in
        // every record. Marks a checked scalar by what checkScalar returned.
        std::vector<uint8_t> checkedScalars(objectCount_);
        size_t nodes = 0;
        while (!stack.empty()) {
            const Pending current = stack.back();
            stack.pop_back();
            if (++nodes > limits_.maxNodes) corrupted("The property list holds more values than allowed.");
            const uint64_t offset = offsetOf(current.object);
            const uint8_t marker = data_[offset];
            if (!isContainer(marker)) {
                if (!checkedScalars[current.object]) checkedScalars[current.object] = checkScalar(offset);
                continue;
            }
            const bool dictionary = (marker >> 4) == 0xD;
            uint64_t position = 0;
            const uint64_t count = containerAt(offset, current.depth, position);
            const uint64_t refs = dictionary ? count * 2 : count;
            for (uint64_t i = 0; i < refs; ++i) {
                const uint64_t child = readBigEndian(data_ + position + i * refSize_, refSize_);
                if (child >= objectCount_) corrupted("A binary property-list reference is out of range.");
                if (dictionary && i < count && checkedScalars[child] != scalarString) {
                    const uint8_t keyType = markerOf(child) >> 4;
                    if (keyType != 0x5 && keyType != 0x6) corrupted("A property-list dictionary key is not a string.");
                }
                // A scalar checked before only counts again.
                if (checkedScalars[child]) {
                    if (++nodes > limits_.maxNodes) corrupted("The property list holds more values than allowed.");
                    continue;
                }
                stack.push_back({child, current.depth + 1});
            }
            if (stack.size() > limits_.maxNodes) corrupted("The property list holds more values than allowed.");
        }
    }

    static void checkUTF16(const uint8_t* p, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            const uint16_t unit = uint16_t(p[2 * i] << 8 | p[2 * i + 1]);
            if (unit == 0) corrupted("A property-list string holds U+0000.");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const uint16_t next = i + 1 < count ? uint16_t(p[2 * i + 2] << 8 | p[2 * i + 3]) : 0;
                if (next < 0xDC00 || next > 0xDFFF) corrupted("A property-list string holds a lone surrogate.");
                ++i;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                corrupted("A property-list string holds a lone surrogate.");
            }
        }
    }

    const uint8_t* data_;
    uint64_t size_;
    const WireLimits& limits_;
    uint8_t offsetSize_ = 0, refSize_ = 0;
    uint64_t objectCount_ = 0, tableOffset_ = 0, top_ = 0;
};

// Big-endian UTF-16 code units that the guard has passed (no U+0000, no lone surrogate) as UTF-8.
std::string utf8FromUTF16(const uint8_t* p, uint64_t count) {
    std::string s(size_t(count) * 3, '\0');  // a unit is at most three bytes; a pair of two is four
    char* out = s.data();
    for (uint64_t i = 0; i < count; ++i) {
        char32_t scalar = char32_t(p[2 * i] << 8 | p[2 * i + 1]);
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            const char32_t low = char32_t(p[2 * i + 2] << 8 | p[2 * i + 3]);
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        if (scalar < 0x80) {
            *out++ = char(scalar);
        } else if (scalar < 0x800) {
            *out++ = char(0xC0 | (scalar >> 6));
            *out++ = char(0x80 | (scalar & 0x3F));
        } else if (scalar < 0x10000) {
            *out++ = char(0xE0 | (scalar >> 12));
            *out++ = char(0x80 | ((scalar >> 6) & 0x3F));
            *out++ = char(0x80 | (scalar & 0x3F));
        } else {
            *out++ = char(0xF0 | (scalar >> 18));
            *out++ = char(0x80 | ((scalar >> 12) & 0x3F));
            *out++ = char(0x80 | ((scalar >> 6) & 0x3F));
            *out++ = char(0x80 | (scalar & 0x3F));
        }
    }
    s.resize(size_t(out - s.data()));
    return s;
}

// Builds the tree from a binary property list that the guard has passed: every object reachable from
// the root lies inside the object area, every count fits the data, every reference is in range and
// nesting stays within the limits, so the reads here need no further bounds checks.
class BinaryPlistReader {
public:
    BinaryPlistReader(const BinaryPlistGuard& guard, const WireLimits& limits) : guard_(guard), limits_(limits) {}

    WireValue read() { return read(guard_.top(), 0); }
    WireValue readAt(uint64_t object) { return read(object, 0); }

private:
    WireValue read(uint64_t object, size_t depth) {
        if (depth > limits_.maxDepth + 1) corrupted("The property list is nested deeper than allowed.");
        const uint64_t offset = guard_.offsetOf(object);
        const uint8_t* data = guard_.data();
        const uint8_t marker = data[offset];
        const uint8_t nibble = marker & 0x0F;
        switch (marker >> 4) {
            case 0x0: return WireValue(nibble == 0x9);
            case 0x1: {
                // Eight bytes hold a signed integer; sixteen hold it in their low half.
                if (nibble == 4) return WireValue(int64_t(readBigEndian(data + offset + 9, 8)));
                return WireValue(int64_t(readBigEndian(data + offset + 1, size_t(1) << nibble)));
            }
            case 0x2: {
                if (nibble == 2) {
                    const uint32_t bits = uint32_t(readBigEndian(data + offset + 1, 4));
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    return WireValue(double(f));
                }
                const uint64_t bits = readBigEndian(data + offset + 1, 8);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                return WireValue(d);
            }
            case 0x5:
            case 0x6: return WireValue(stringAt(object, offset));
            case 0xA: {
                uint64_t position = 0;
                const uint64_t count = guard_.countAt(offset, position);
                WireArray array;
                array.reserve(count);
                for (uint64_t i = 0; i < count; ++i)
                    array.push_back(read(guard_.referenceAt(position + i * refSize()), depth + 1));
                return WireValue(std::move(array));
            }
            case 0xD: {
                uint64_t position = 0;
                const uint64_t count = guard_.countAt(offset, position);
                std::vector<WireMember> members;
                members.reserve(count);
                for (uint64_t i = 0; i < count; ++i) {
                    const uint64_t keyObject = guard_.referenceAt(position + i * refSize());
                    std::string key = stringAt(keyObject, guard_.offsetOf(keyObject));
                    members.emplace_back(std::move(key),
                                         read(guard_.referenceAt(position + (count + i) * refSize()), depth + 1));
                }
                return WireValue(WireObject::fromMembers(std::move(members)));
            }
            default: corrupted("The property list holds an unsupported value.");
        }
    }

    size_t refSize() const { return guard_.referenceSize(); }

    // The string of `object` at `offset`, converted once: keys recur in every record, and a writer
    // shares equal strings.
    std::string stringAt(uint64_t object, uint64_t offset) {
        if (stringSlots_.empty()) stringSlots_.resize(size_t(guard_.objectCount()));
        uint32_t& slot = stringSlots_[size_t(object)];
        if (slot == 0) {
            strings_.push_back(readString(offset));
            slot = uint32_t(strings_.size());
        }
        return strings_[slot - 1];
    }

    // An ASCII (bytes taken as UTF-8) or UTF-16 string; the guard has refused malformed UTF-8, U+0000
    // and lone surrogates.
    std::string readString(uint64_t offset) const {
        const uint8_t* data = guard_.data();
        uint64_t position = 0;
        const uint64_t count = guard_.countAt(offset, position);
        if ((data[offset] >> 4) == 0x5)
            return std::string(reinterpret_cast<const char*>(data + position), size_t(count));
        return utf8FromUTF16(data + position, count);
    }

    const BinaryPlistGuard& guard_;
    const WireLimits& limits_;
    std::vector<uint32_t> stringSlots_;  // per object: its position in strings_ plus one, or zero
    std::vector<std::string> strings_;
};

// ---- checking an XML property list before the library parses it ----

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimXMLSpace(std::string_view s) {
    while (!s.empty() && isXMLSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXMLSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Decimal without leading zeros (the library would read them as octal) or 0x hexadecimal, within
// the signed 64-bit range.
bool isPlainInteger(std::string_view text) {
    text = trimXMLSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        return false;
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    return negative ? magnitude <= uint64_t(INT64_MAX) + 1 : magnitude <= uint64_t(INT64_MAX);
}

bool isPlainReal(std::string_view text) {
    text = trimXMLSpace(text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

class XMLPlistGuard {
public:
    XMLPlistGuard(std::string_view text, const WireLimits& limits) : text_(text), limits_(limits) {}

    void check() {
        size_t depth = 0, nodes = 0;
        // The root <plist> element and leaf elements such as <key> add two levels to the containers.
        const size_t maxElementDepth = limits_.maxDepth + 2;
        size_t i = 0;
        while ((i = text_.find('<', i)) != std::string_view::npos) {
            std::string_view rest = text_.substr(i);
            if (rest.starts_with("<?")) {
                i = skipPast(i, "?>");
            } else if (rest.starts_with("<!--")) {
                i = skipPast(i, "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                i = skipPast(i, "]]>");
            } else if (rest.starts_with("<!")) {
                const size_t end = tagEnd(i);
                if (text_.substr(i, end - i).find('[') != std::string_view::npos)
                    corrupted("The XML property list declares its own document type.");
                i = end + 1;
            } else if (rest.starts_with("</")) {
                if (depth == 0) corrupted("The XML property list is malformed.");
                --depth;
                i = tagEnd(i) + 1;
            } else {
                const size_t end = tagEnd(i);
                const bool selfClosing = text_[end - 1] == '/';
                size_t nameEnd = i + 1;
                while (nameEnd < end && !isXMLSpace(text_[nameEnd]) && text_[nameEnd] != '/') ++nameEnd;
                const std::string_view name = text_.substr(i + 1, nameEnd - i - 1);
                if (++nodes > limits_.maxNodes) corrupted("The property list holds more values than allowed.");
                i = end + 1;
                if (selfClosing) continue;
                if (++depth > maxElementDepth) corrupted("The property list is nested deeper than allowed.");
                if (name == "integer" || name == "real") {
                    const size_t close = text_.find('<', i);
                    if (close == std::string_view::npos) corrupted("The XML property list is truncated.");
                    const std::string_view content = text_.substr(i, close - i);
                    if (name == "integer" ? !isPlainInteger(content) : !isPlainReal(content))
                        corrupted("A property-list number is malformed or out of range.");
                }
            }
        }
        if (depth != 0) corrupted("The XML property list is truncated.");
    }

private:
    size_t skipPast(size_t from, std::string_view terminator) const {
        const size_t end = text_.find(terminator, from);
        if (end == std::string_view::npos) corrupted("The XML property list is truncated.");
        return end + terminator.size();
    }

    // The position of the '>' that closes the tag opened at `from`, outside quoted attribute values.
    size_t tagEnd(size_t from) const {
        char quote = 0;
        for (size_t j = from + 1; j < text_.size(); ++j) {
            const char c = text_[j];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return j;
            } else if (c == '<') {
                break;
            }
        }
        corrupted("The XML property list is malformed.");
    }

    std::string_view text_;
    const WireLimits& limits_;
};

// ---- converting the library's tree ----

std::string takeString(char* raw) {
    MallocPtr owned(raw);
    if (!raw) corrupted("A property-list string could not be read.");
    std::string s(raw);
    if (!unicode::isWellFormedUTF8(s)) corrupted("A property-list string is not valid UTF-8.");
    return s;
}

WireValue fromPlist(plist_t node, size_t depth, const WireLimits& limits) {
    if (depth > limits.maxDepth + 1) corrupted("The property list is nested deeper than allowed.");
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return WireValue(b != 0);
        }
        case PLIST_UINT: {
            uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            return WireValue(int64_t(bits));  // two's complement, as the format stores signed integers
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return WireValue(d);
        }
        case PLIST_STRING: {
            // The library asserts when a string holds U+0000 and is asked for a copy, so the text is
            // taken by pointer and length and such strings are refused here.
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            if (!text) corrupted("A property-list string could not be read.");
            std::string s(text, size_t(length));
            if (s.find('\0') != std::string::npos || !unicode::isWellFormedUTF8(s))
                corrupted("A property-list string is not valid UTF-8 without U+0000.");
            return WireValue(std::move(s));
        }
        case PLIST_ARRAY: {
            WireArray array;
            const uint32_t count = plist_array_get_size(node);
            array.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                plist_t item = plist_array_get_item(node, i);
                if (!item) corrupted("A property-list array could not be read.");
                array.push_back(fromPlist(item, depth + 1, limits));
            }
            return WireValue(std::move(array));
        }
        case PLIST_DICT: {
            std::vector<WireMember> members;
            plist_dict_iter rawIter = nullptr;
            plist_dict_new_iter(node, &rawIter);
            std::unique_ptr<void, MallocFree> iter(rawIter);
            for (;;) {
                char* rawKey = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iter.get(), &rawKey, &value);
                if (!value) {
                    std::free(rawKey);
                    break;
                }
                std::string key = takeString(rawKey);
                members.push_back({std::move(key), fromPlist(value, depth + 1, limits)});
            }
            return WireValue(WireObject::fromMembers(std::move(members)));
        }
        default: corrupted("The property list holds an unsupported value.");
    }
}

}  // namespace

std::string encodePlist(const WireValue& value, PlistFormat format) {
    if (format == PlistFormat::binary) return BinaryPlistEncoder::Writer().write(value);
    PlistPtr root = toPlist(value);
    char* raw = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &raw, &length);
    MallocPtr owned(raw);
    if (!raw) invalid("The property list could not be written.");
    return std::string(raw, length);
}

WireValue decodePlist(std::string_view bytes, const WireLimits& limits) {
    if (bytes.size() > limits.maxBytes || bytes.size() > std::numeric_limits<uint32_t>::max())
        corrupted("The property list is larger than allowed.");
    if (bytes.starts_with("bplist00")) {
        BinaryPlistGuard guard(bytes, limits);
        guard.check();
        return BinaryPlistReader(guard, limits).read();
    }
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    text = trimXMLSpace(text);
    if (!text.starts_with("<")) corrupted("The given data was not a valid property list.");
    XMLPlistGuard(bytes, limits).check();
    // The library's XML reader needs the text terminated.
    const std::string terminated(bytes);
    plist_t raw = nullptr;
    plist_from_xml(terminated.c_str(), uint32_t(terminated.size()), &raw);
    PlistPtr root(raw);
    if (!root) corrupted("The given data was not a valid property list.");
    return fromPlist(root.get(), 0, limits);
}

// ---- reading a binary property list in place ----

// The guard of a document read in place, with what the read has checked so far: each object's state
// and which member references the read has followed. Every container is opened once by a read that
// reaches all of a list's values; when the read has followed every member of every container it
// opened, each reachable value has been checked, its depth and the value count are those of the
// whole list, and nothing is left to check.
class BinaryPlistDocument::Guard : public BinaryPlistGuard {
public:
    using BinaryPlistGuard::BinaryPlistGuard;

    static constexpr uint8_t unchecked = 0, opened = 3;  // and checkScalar's marks

    void start() {
        checkTrailer();
        marks_.assign(size_t(objectCount() + tableOffset()), 0);
    }

    uint8_t& state(uint64_t object) { return marks_[size_t(object)]; }

    // A container reached: counts its members among the list's values and checks its keys once.
    void open(uint64_t object, uint64_t offset, uint64_t position, uint64_t count) {
        const bool dictionary = (data()[offset] >> 4) == 0xD;
        nodes_ += dictionary ? count * 2 : count;
        if (nodes_ > limits().maxNodes) corrupted("The property list holds more values than allowed.");
        members_ += count;
        uint8_t& mark = state(object);
        if (mark != unchecked) {
            reopened_ = true;
            return;
        }
        mark = opened;
        if (!dictionary || count == 0) return;
        // Records of a kind share their key objects in the same order: keys checked as a whole
        // before need no second look.
        const size_t keyBytes = size_t(count) * referenceSize();
        KeyList& known = knownKeys_[size_t(count) % knownKeys_.size()];
        if (known.bytes == keyBytes && std::memcmp(data() + known.position, data() + position, keyBytes) == 0) return;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t key = referenceAt(position + i * referenceSize());
            if (key >= objectCount()) corrupted("A binary property-list reference is out of range.");
            uint8_t& keyMark = state(key);
            if (keyMark == scalarString) continue;
            const uint64_t keyOffset = offsetOf(key);
            const uint8_t keyType = data()[keyOffset] >> 4;
            if (keyMark != unchecked || (keyType != 0x5 && keyType != 0x6))
                corrupted("A property-list dictionary key is not a string.");
            keyMark = checkScalar(keyOffset);
        }
        known = {position, keyBytes};
    }

    // The member reference at `slot` followed (an array's element or a dictionary's value).
    uint64_t follow(uint64_t slot) {
        const uint64_t child = referenceAt(slot);
        if (child >= objectCount()) corrupted("A binary property-list reference is out of range.");
        uint8_t& followed = marks_[size_t(objectCount() + slot)];
        if (!followed) {
            followed = 1;
            ++followed_;
        }
        return child;
    }

    // Whether the read has checked all the list holds (else the list is to be checked whole).
    bool complete() const { return !reopened_ && followed_ == members_; }

private:
    // Per object its state, then per byte of the object area whether a reference there was followed.
    std::vector<uint8_t> marks_;
    struct KeyList {
        uint64_t position = 0;  // where the references begin
        size_t bytes = 0;
    };
    std::array<KeyList, 8> knownKeys_{};  // by key count: the last key list checked
    uint64_t nodes_ = 1, members_ = 0, followed_ = 0;
    bool reopened_ = false;  // a container reached twice: shared, or read again
};

BinaryPlistDocument::BinaryPlistDocument(std::string_view bytes, const WireLimits& limits) : limits_(limits) {
    if (bytes.size() > limits_.maxBytes || bytes.size() > std::numeric_limits<uint32_t>::max())
        corrupted("The property list is larger than allowed.");
    if (!bytes.starts_with("bplist00")) corrupted("The given data was not a valid property list.");
    guard_ = std::make_unique<Guard>(bytes, limits_);
    guard_->start();
}

BinaryPlistDocument::~BinaryPlistDocument() = default;

BinaryPlistDocument::Node BinaryPlistDocument::root() const { return Node(this, guard_->top(), 0); }

void BinaryPlistDocument::check() const { guard_->check(); }

void BinaryPlistDocument::finish() const {
    if (!guard_->complete()) check();
}

BinaryPlistDocument::Node::Node(const BinaryPlistDocument* document, uint64_t object, uint32_t depth)
    : document_(document), object_(object), depth_(depth) {
    Guard& guard = *document->guard_;
    const uint64_t offset = guard.offsetOf(object);
    marker_ = guard.data()[offset];
    uint8_t& state = guard.state(object);
    switch (marker_ >> 4) {
        case 0x0:
        case 0x1:
        case 0x2:
            if (state == Guard::unchecked) state = guard.checkScalar(offset);
            kind_ = (marker_ >> 4) == 0x0   ? WireValue::Kind::boolean
                    : (marker_ >> 4) == 0x1 ? WireValue::Kind::integer
                                            : WireValue::Kind::real;
            position_ = offset;
            break;
        case 0x5:
        case 0x6:
            if (state == Guard::unchecked) state = guard.checkScalar(offset);
            kind_ = WireValue::Kind::string;
            count_ = guard.countAt(offset, position_);
            break;
        case 0xA:
        case 0xD:
            kind_ = (marker_ >> 4) == 0xA ? WireValue::Kind::array : WireValue::Kind::object;
            count_ = guard.containerAt(offset, depth, position_);
            guard.open(object, offset, position_, count_);
            break;
        default: corrupted("The property list holds an unsupported value.");
    }
}

bool BinaryPlistDocument::Node::boolean() const { return (marker_ & 0x0F) == 0x9; }

int64_t BinaryPlistDocument::Node::integer() const {
    const uint8_t* data = document_->guard_->data();
    const uint8_t nibble = marker_ & 0x0F;
    // Eight bytes hold a signed integer; sixteen hold it in their low half.
    if (nibble == 4) return int64_t(readBigEndian(data + position_ + 9, 8));
    return int64_t(readBigEndian(data + position_ + 1, size_t(1) << nibble));
}

double BinaryPlistDocument::Node::real() const {
    const uint8_t* data = document_->guard_->data();
    if ((marker_ & 0x0F) == 2) {
        const uint32_t bits = uint32_t(readBigEndian(data + position_ + 1, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return double(f);
    }
    const uint64_t bits = readBigEndian(data + position_ + 1, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::string BinaryPlistDocument::Node::string() const {
    const uint8_t* data = document_->guard_->data() + position_;
    if ((marker_ >> 4) == 0x5) return std::string(reinterpret_cast<const char*>(data), size_t(count_));
    return utf8FromUTF16(data, count_);
}

bool BinaryPlistDocument::Node::stringEquals(std::string_view text) const {
    const uint8_t* data = document_->guard_->data() + position_;
    if ((marker_ >> 4) == 0x5) return count_ == text.size() && std::memcmp(data, text.data(), text.size()) == 0;
    // UTF-16: an ASCII text unit by unit, anything else converted.
    if (count_ > text.size()) return false;
    if (std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; })) {
        if (count_ != text.size()) return false;
        for (size_t i = 0; i < text.size(); ++i)
            if (data[2 * i] != 0 || data[2 * i + 1] != uint8_t(text[i])) return false;
        return true;
    }
    return utf8FromUTF16(data, count_) == text;
}

size_t BinaryPlistDocument::Node::count() const { return size_t(count_); }

BinaryPlistDocument::Node BinaryPlistDocument::Node::member(size_t slot) const {
    Guard& guard = *document_->guard_;
    return Node(document_, guard.follow(position_ + slot * guard.referenceSize()), depth_ + 1);
}

BinaryPlistDocument::Node BinaryPlistDocument::Node::element(size_t i) const {
    // A dictionary's keys were checked when it was reached; only its values are followed.
    if (kind_ == WireValue::Kind::object && i < count_) return keyAt(i);
    return member(i);
}

BinaryPlistDocument::Node BinaryPlistDocument::Node::keyAt(size_t i) const {
    const Guard& guard = *document_->guard_;
    return Node(document_, guard.referenceAt(position_ + i * guard.referenceSize()), depth_ + 1);
}

size_t BinaryPlistDocument::Node::fieldOf(size_t member, std::span<const std::string_view> keys,
                                          size_t expected) const {
    const Guard& guard = *document_->guard_;
    const uint64_t object = guard.referenceAt(position_ + member * guard.referenceSize());
    // Writers share equal strings, so the same key object comes back in every record of a kind.
    KeyMatch& memo = document_->keyMatches_[size_t((object * 0x9E3779B97F4A7C15ull) >> 58)];
    if (memo.object == object && memo.keys == keys.data() && memo.keyCount == keys.size()) return memo.field;
    const Node key(document_, object, depth_ + 1);
    size_t field = keys.size();
    if (expected < keys.size() && key.stringEquals(keys[expected])) {
        field = expected;
    } else {
        for (size_t k = 0; k < keys.size(); ++k)
            if (key.stringEquals(keys[k])) {
                field = k;
                break;
            }
    }
    memo = {object, keys.data(), keys.size(), field};
    return field;
}

BinaryPlistDocument::Node BinaryPlistDocument::Node::valueAt(size_t i) const { return member(size_t(count_) + i); }

void BinaryPlistDocument::Node::skip() const {
    if (kind_ == WireValue::Kind::array)
        for (size_t i = 0; i < count_; ++i) member(i).skip();
    else if (kind_ == WireValue::Kind::object)
        for (size_t i = 0; i < count_; ++i) valueAt(i).skip();
}

WireValue BinaryPlistDocument::Node::tree() const {
    skip();  // the tree's reader relies on its values having been checked
    return BinaryPlistReader(*document_->guard_, document_->limits_).readAt(object_);
}

}  // namespace pinloom
