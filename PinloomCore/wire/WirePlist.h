// The property-list codec of the value tree, binary ("bplist00") and XML. The engine protocol sends
// binary property lists, which are written and read here directly because they carry every keystroke's
// reply; XML goes through libplist. The reader takes either form. Input from other processes is checked
// for structure, depth and size before any tree is built, because shared references expand and the
// library recurses without a limit.
//
// A binary list can also be written and read without the tree: BinaryPlistEncoder takes the values one
// by one and writes the bytes encodePlist writes for the tree those calls describe, and
// BinaryPlistDocument lets a caller walk the values in place, checking each as it is reached, with the
// same outcome as decodePlist's checks of the whole list (PlistCoding.h codes records that way).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "PinloomCore/wire/WireError.h"
#include "PinloomCore/wire/WireValue.h"

namespace pinloom {

enum class PlistFormat { binary, xml };

// A growing array of plain values for the property-list writer's lists, which are pushed to for every value given:
// a push is a comparison and a store, growing out of line.
template <class T>
class PlistWriterBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    size_t size() const { return size_t(end_ - data_.get()); }
    size_t capacity() const { return capacity_; }
    bool empty() const { return end_ == data_.get(); }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    const T* begin() const { return data_.get(); }
    const T* end() const { return end_; }
    T& operator[](size_t i) { return data_[i]; }
    T& back() { return end_[-1]; }
    void push_back(T value) {
        if (end_ == limit_) [[unlikely]]
            grow(size() + 1);
        *end_++ = value;
    }
    bool hasRoom() const { return end_ != limit_; }
    void pushWithRoom(T value) { *end_++ = value; }
    void pop_back() { --end_; }
    // Copies `n` values to the end.
    void append(const T* values, size_t n) {
        if (size_t(limit_ - end_) < n) [[unlikely]]
            grow(size() + n);
        std::memcpy(static_cast<void*>(end_), values, n * sizeof(T));
        end_ += n;
    }
    void shrink(size_t n) { end_ = data_.get() + n; }
    void clear() { end_ = data_.get(); }
    void reserve(size_t n) {
        if (n > capacity_) grow(n);
    }

private:
    [[gnu::noinline]] void grow(size_t needed) {
        const size_t capacity = std::max({needed, 2 * capacity_, size_t(16)});
        auto grown = std::make_unique_for_overwrite<T[]>(capacity);
        const size_t n = size();
        if (n != 0) std::memcpy(static_cast<void*>(grown.get()), data_.get(), n * sizeof(T));
        data_ = std::move(grown);
        capacity_ = capacity;
        end_ = data_.get() + n;
        limit_ = data_.get() + capacity;
    }
    std::unique_ptr<T[]> data_;
    T* end_ = nullptr;
    T* limit_ = nullptr;
    size_t capacity_ = 0;
};


// Throws WireError invalidValue for what a property list cannot hold here: null, an integer above
// INT64_MAX, and strings that are not valid UTF-8 or contain U+0000.
std::string encodePlist(const WireValue& value, PlistFormat format = PlistFormat::binary);
// Throws WireError dataCorrupted for anything that is not a well-formed property list within the
// limits, and for dates, data and UIDs, which no record uses.
WireValue decodePlist(std::string_view bytes, const WireLimits& limits = {});

// Writes one binary property list from a sequence of values: scalars, arrays between beginArray and
// endArray, dictionaries between beginDictionary and endDictionary with a key before each value. The
// first value is the root. Strings given by view must stay alive until finish. Throws WireError
// invalidValue for the values encodePlist refuses, when they are given.
class BinaryPlistEncoder {
    struct Front;

public:
    BinaryPlistEncoder();
    ~BinaryPlistEncoder();
    BinaryPlistEncoder(const BinaryPlistEncoder&) = delete;
    BinaryPlistEncoder& operator=(const BinaryPlistEncoder&) = delete;

    [[gnu::always_inline]] void boolean(bool b) {
        Front& f = *front_;
        if (f.booleans_[b] != absent && f.pending_.hasRoom()) [[likely]]
            f.pending_.pushWithRoom(f.booleans_[b]);
        else newBoolean(b);
    }
    void integer(int64_t i);
    void unsignedInteger(uint64_t u);  // above INT64_MAX: invalidValue
    void real(double d);
    [[gnu::always_inline]] void string(std::string_view s) {
        const uint32_t index = internString(s);
        Front& f = *front_;
        if (f.pending_.hasRoom()) [[likely]]
            f.pending_.pushWithRoom(index);
        else f.pending_.push_back(index);
    }
    void ownedString(std::string s);  // a text made for the list, kept until finish
    void beginArray();
    void endArray();
    void beginDictionary();
    // Record keys are the same few texts given from the same storage again and again, so a key seen at
    // the same address and length in this list is the string found for it before, without hashing it.
    [[gnu::always_inline]] void key(std::string_view k) {
        Front& f = *front_;
        const KeyCacheEntry& entry = f.keyCache_[keySlot(k)];
        if (entry.data == k.data() && entry.size == k.size() && entry.generation == f.generation_ &&
            f.pending_.hasRoom()) [[likely]]
            f.pending_.pushWithRoom(entry.index);
        else newKey(k);
    }
    // The keys of one kind of record, each found once per list and then written by its position
    // without being looked up again. A record's writer keeps one (static) over its keys, which must
    // stay where they are.
    class RecordKeys {
    public:
        explicit RecordKeys(std::span<const std::string_view> keys);
        std::string_view operator[](size_t field) const { return keys_[field]; }

    private:
        friend class BinaryPlistEncoder;
        std::span<const std::string_view> keys_;
        uint32_t first_;  // where its keys' slots begin in every writer's table of record keys
    };
    // The same as key(keys[field]).
    [[gnu::always_inline]] void key(const RecordKeys& keys, size_t field) {
        Front& f = *front_;
        const size_t at = keys.first_ + field;
        if (at < f.recordKeyCount_) [[likely]] {
            const RecordKeySlot slot = f.recordKeys_[at];
            if (slot.generation == f.generation_ && f.pending_.hasRoom()) [[likely]]
                return f.pending_.pushWithRoom(slot.index);
        }
        newRecordKey(keys, field);
    }
    // A one-key enumeration's case without payload, keys[field]: the same as beginDictionary()
    // key(keys, field) emptyDictionary() endDictionary().
    void emptyCase(const RecordKeys& keys, size_t field);
    void ownedKey(std::string k);
    void endDictionary();
    // The same as beginArray() endArray(), beginDictionary() endDictionary().
    void emptyArray() { emptyContainer(emptyArrayBits); }
    void emptyDictionary() { emptyContainer(emptyDictionaryBits); }
    // A value given as a tree, written as encodePlist writes it; kept until finish.
    void value(WireValue tree);

    // The list, after `prefix` zero bytes that the caller may fill (a frame's header).
    std::string finish(size_t prefix = 0);

private:
    friend std::string encodePlist(const WireValue& value, PlistFormat format);
    class Writer;
    static constexpr uint32_t absent = UINT32_MAX;
    struct KeyCacheEntry {
        const char* data = nullptr;
        size_t size = 0;
        uint32_t generation = 0;
        uint32_t index = 0;
    };
    // Per object in list order: where its leaf bytes begin (a container: the leaf bytes given before
    // it) shifted up by three, above the bits below.
    static constexpr uint64_t containerBit = 1, emptyBit = 2, dictionaryBit = 4;
    static constexpr uint64_t emptyArrayBits = containerBit | emptyBit;
    static constexpr uint64_t emptyDictionaryBits = containerBit | emptyBit | dictionaryBit;
    struct RecordKeySlot {
        uint32_t generation = 0;  // the list it was found in
        uint32_t index = 0;  // its string's object
    };
    // The part of the writer that the calls made for every value touch, written inline here.
    struct Front {
        PlistWriterBuffer<uint64_t> objects_;
        // The references of the members given so far of the containers still open.
        PlistWriterBuffer<uint32_t> pending_;
        size_t leafLength_ = 0;  // leaf bytes so far
        size_t markerBytes_ = 0;  // the containers' markers
        uint32_t generation_ = 1;  // of the list being written, for the stamps below
        uint32_t booleans_[2] = {absent, absent};
        std::array<KeyCacheEntry, 256> keyCache_{};  // by the top byte of a hash of address and length
        // The keys of every kind of record, by the position RecordKeys gives them.
        RecordKeySlot* recordKeys_ = nullptr;
        size_t recordKeyCount_ = 0;
    };
    static size_t keySlot(std::string_view k) {
        return size_t(((uint64_t(reinterpret_cast<uintptr_t>(k.data())) ^ k.size()) * 0x9E3779B97F4A7C15ull) >> 56);
    }
    [[gnu::always_inline]] void emptyContainer(uint64_t bits) {
        Front& f = *front_;
        if (f.objects_.hasRoom() && f.pending_.hasRoom()) [[likely]] {
            f.pending_.pushWithRoom(uint32_t(f.objects_.size()));
            f.objects_.pushWithRoom(uint64_t(f.leafLength_) << 3 | bits);
            f.markerBytes_ += 1;
        } else {
            newEmptyContainer(bits);
        }
    }
    void newKey(std::string_view k);
    void newRecordKey(const RecordKeys& keys, size_t field);
    uint32_t internString(std::string_view s);  // its object, written if new
    void newBoolean(bool b);
    void newEmptyContainer(uint64_t bits);
    static std::unique_ptr<Writer>& spareWriter();
    std::unique_ptr<Writer> writer_;
    Front* front_;
};

// A binary property list read in place. The trailer is checked at once; each value is checked when a
// node reaches it (kind, bytes, references, depth and the running value count), and read() makes the
// outcome that of decodePlist, which checks the whole list first: a fault anywhere in the list is the
// error even where the read met another error first or never came, and the values the read skipped
// are checked at its end. The bytes must outlive the document and its nodes.
class BinaryPlistDocument {
public:
    // Throws WireError dataCorrupted as decodePlist does for an oversized list or a bad trailer.
    explicit BinaryPlistDocument(std::string_view bytes, const WireLimits& limits = {});
    ~BinaryPlistDocument();
    BinaryPlistDocument(const BinaryPlistDocument&) = delete;
    BinaryPlistDocument& operator=(const BinaryPlistDocument&) = delete;

    // One value of the list. Each accessor is for its kind only: boolean() for a boolean, count() for
    // an array or a dictionary, and so on. Reaching a value that fails its checks throws WireError
    // dataCorrupted.
    class Node {
    public:
        WireValue::Kind kind() const { return kind_; }
        bool boolean() const;
        int64_t integer() const;
        double real() const;
        std::string string() const;
        // Whether this string is `text`, without converting it.
        bool stringEquals(std::string_view text) const;
        size_t count() const;  // members of an array or a dictionary
        Node element(size_t i) const;
        Node keyAt(size_t i) const;
        Node valueAt(size_t i) const;
        // Which of `keys` the key of member `i` is (`expected` is tried first), or keys.size() for
        // none. `keys` must stay at its address while the document is read.
        size_t fieldOf(size_t i, std::span<const std::string_view> keys, size_t expected) const;
        // The value and everything below it as a tree, as decodePlist reads it.
        WireValue tree() const;
        // Checks everything below this value without reading it: for members a reader passes over.
        void skip() const;

    private:
        friend class BinaryPlistDocument;
        Node(const BinaryPlistDocument* document, uint64_t object, uint32_t depth);
        Node member(size_t slot) const;
        const BinaryPlistDocument* document_;
        uint64_t object_;
        uint64_t position_ = 0;  // strings and containers: where their bytes or references begin
        uint64_t count_ = 0;  // strings: bytes or UTF-16 units; containers: members
        uint32_t depth_ = 0;  // containers above it
        uint8_t marker_ = 0;
        WireValue::Kind kind_;
    };

    // The root; to be taken once per read.
    Node root() const;

    // What `read(root())` returns, read through the nodes, with decodePlist's outcome for the list.
    template <class Read>
    auto read(Read&& reader) const {
        auto value = [&] {
            try {
                return reader();
            } catch (const WireError&) {
                check();  // a fault in the list comes before what the read ran into
                throw;
            }
        }();
        finish();
        return value;
    }

    // Checks the whole list as decodePlist does, whatever has been read.
    void check() const;
    // After a read: checks what the read did not reach, if anything.
    void finish() const;

private:
    class Guard;
    struct KeyMatch {
        uint64_t object = UINT64_MAX;
        const std::string_view* keys = nullptr;
        size_t keyCount = 0;
        size_t field = 0;
    };
    WireLimits limits_;
    std::unique_ptr<Guard> guard_;
    mutable std::array<KeyMatch, 64> keyMatches_{};  // key objects matched to record keys before
};

using PlistNode = BinaryPlistDocument::Node;

}  // namespace pinloom
