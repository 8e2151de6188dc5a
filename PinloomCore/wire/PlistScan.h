// Records read from a binary property list in one pass, for the messages every key sends and receives.
// The scanner checks each value as it reaches it by the rules decodePlist applies to the whole list
// (references, offsets, kinds, sizes, strings, nesting depth, the value count), and the readers here
// take a record only as the writer writes it: every member one of its fields, each once, each of its
// type and within range. Anything else (a fault in the list, an unknown or repeated key, a wrong kind,
// a number out of range, a type without a reader here) makes the pass give up, and the caller reads
// the list with BinaryPlistDocument, which has decodePlist's outcome and errors. A pass that succeeds
// has therefore read every value the list holds, and returns what that reader would.
//
// A type is read this way by a specialisation of PlistScanCoding<T> with `static void
// read(BinaryPlistScanner&, const BinaryPlistScanner::Value&, T&)`, which overwrites the whole value.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "PinloomCore/wire/WireCoding.h"

namespace pinloom {

// The keys of one kind of record, matched once per key object of a list. Made once per kind (a
// function's static): each table takes one of a limited number of memo slots.
class PlistFieldKeys {
public:
    explicit PlistFieldKeys(std::span<const std::string_view> keys);
    std::span<const std::string_view> keys() const { return keys_; }
    uint16_t tag() const { return tag_; }  // 0: no memo slot
    // The position of `text` among the keys, or keys().size().
    size_t find(std::string_view text) const;

private:
    std::span<const std::string_view> keys_;
    uint16_t tag_;
};

// One binary property list read in one pass. Not thread-safe; the bytes must outlive it.
class BinaryPlistScanner {
public:
    // Thrown where the pass gives up; the caller then reads the list the general way.
    struct Miss {};
    [[noreturn]] static void miss();

    // A value reached: its object, where its bytes begin, and how many containers are above it.
    struct Value {
        uint32_t object;
        uint32_t offset;
        uint32_t depth;
    };
    // An array or a dictionary opened: where its references begin, its member count, and the depth
    // of its members.
    struct Container {
        const uint8_t* refs;
        uint32_t count;
        uint32_t depth;
    };

    // Misses for an oversized list, one that is not binary, and a bad trailer.
    BinaryPlistScanner(std::string_view bytes, const WireLimits& limits);
    ~BinaryPlistScanner();
    BinaryPlistScanner(const BinaryPlistScanner&) = delete;
    BinaryPlistScanner& operator=(const BinaryPlistScanner&) = delete;

    Value root() const { return reach(top_, 0); }

    // The kind of a value, as the high nibble of its marker (0x0 boolean, 0x1 integer, 0x2 real,
    // 0x5 and 0x6 strings, 0xA array, 0xD dictionary).
    uint8_t kind(const Value& v) const { return data_[v.offset] >> 4; }

    bool boolean(const Value& v) const {
        const uint8_t marker = data_[v.offset];
        if (marker != 0x08 && marker != 0x09) miss();
        return marker == 0x09;
    }
    // An integer of one to eight bytes (sixteen-byte ones are left to the general reader).
    int64_t integer(const Value& v) const {
        const uint8_t marker = data_[v.offset];
        if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) miss();
        const size_t width = size_t(1) << (marker & 0x0F);
        if (available(v.offset + 1) < width) miss();
        return int64_t(bigEndian(data_ + v.offset + 1, width));
    }
    // A real; an integer is taken as its value.
    double real(const Value& v) const {
        if (data_[v.offset] == 0x23 && available(v.offset + 1) >= 8) {
            const uint64_t bits = bigEndian(data_ + v.offset + 1, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        return otherReal(v);
    }
    // A string, into `out`.
    [[gnu::always_inline]] void string(const Value& v, std::string& out) {
        const uint8_t marker = data_[v.offset];
        if ((marker >> 4) == 0x5) {
            uint64_t position = v.offset + 1;
            const uint64_t count = (marker & 0x0F) == 0x0F ? longCount(position) : (marker & 0x0F);
            if (available(position) < count) miss();
            const auto* text = reinterpret_cast<const char*>(data_ + position);
            if (!checked(v.object)) checkBytes(v.object, text, size_t(count));
            replace(out, text, size_t(count));
            return;
        }
        if ((marker >> 4) != 0x6) miss();
        utf16String(v, out);
    }

    [[gnu::always_inline]] Container array(const Value& v) { return open(v, 0xA); }
    [[gnu::always_inline]] Container dictionary(const Value& v) { return open(v, 0xD); }
    // Whether `v` is an empty array or dictionary (`kind` 0xA or 0xD) that opening would take, as
    // its marker byte alone tells; otherwise the caller opens it.
    [[gnu::always_inline]] bool isEmpty(const Value& v, uint8_t kind) const {
        return data_[v.offset] == kind << 4 && v.depth < limits_.maxDepth;
    }
    [[gnu::always_inline]] Value element(const Container& c, size_t i) const {
        return reach(reference(c.refs + (i << refLog_)), c.depth);
    }
    [[gnu::always_inline]] Value valueAt(const Container& c, size_t i) const {
        return reach(reference(c.refs + ((c.count + i) << refLog_)), c.depth);
    }
    Value keyAt(const Container& c, size_t i) const { return reach(reference(c.refs + (i << refLog_)), c.depth); }
    // Which of `keys` the key of member `i` is; misses for a key that is none of them.
    size_t field(const Container& c, size_t i, const PlistFieldKeys& keys) {
        const uint32_t object = reference(c.refs + (i << refLog_));
        const ObjectState& memo = states_[object];
        const uint16_t tag = keys.tag();
        if (tag != 0 && memo.list == list_) {
            if ((memo.first >> 8) == tag) return memo.first & 0xFF;
            if ((memo.second >> 8) == tag) return memo.second & 0xFF;
        }
        return matchKey(object, c.depth, keys);
    }

    // `out` made anew as the `n` bytes at `text`: a string read replaces the whole value, so the
    // general assignment's checks for overlap and for the room already held are not needed.
    [[gnu::always_inline]] static void replace(std::string& out, const char* text, size_t n) {
        std::destroy_at(&out);
        try {
            std::construct_at(&out, text, n);
        } catch (...) {
            std::construct_at(&out);
            throw;
        }
    }

private:
    template <size_t>
    friend class PlistScanRecord;
    static constexpr size_t keptFields = 32;
    struct KeyList {
        uint16_t tag = 0;
        uint32_t count = 0;
        const uint8_t* refs = nullptr;
        std::array<uint8_t, keptFields> members;  // set with the tag
    };
    // What the pass has learnt of an object. States are kept from one list to the next on a thread,
    // and only those stamped with this list's number are this list's: the others are as if all zero.
    struct ObjectState {
        uint16_t first = 0, second = 0;  // as a key, its last two matches: table tag << 8 | field
        uint16_t list = 0;
        uint8_t checked = 0;  // as a string, its bytes have been checked
    };
    struct SpareStates {
        std::vector<ObjectState> states;
        uint16_t lastList = 0;
    };
    bool checked(uint32_t object) const {
        const ObjectState& state = states_[object];
        return state.list == list_ && state.checked;
    }
    ObjectState& stateOf(uint32_t object) {
        ObjectState& state = states_[object];
        if (state.list != list_) state = ObjectState{0, 0, list_, 0};
        return state;
    }

    // The big-endian number of `n` bytes at `p`, read as one word: every number read here lies before
    // the trailer, so the eight bytes from its start are inside the list.
    static uint64_t bigEndian(const uint8_t* p, size_t n) { return word(p, unsigned(64 - 8 * n)); }
    // The same with the shift for its width: 64 less eight bits a byte.
    static uint64_t word(const uint8_t* p, unsigned shift) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return __builtin_bswap64(w) >> shift;
    }
    uint64_t available(uint64_t position) const { return position <= tableOffset_ ? tableOffset_ - position : 0; }
    [[gnu::always_inline]] uint32_t reference(const uint8_t* at) const {
        const uint64_t object = word(at, refShift_);
        if (object >= objectCount_) miss();
        return uint32_t(object);
    }
    [[gnu::always_inline]] Value reach(uint32_t object, uint32_t depth) const {
        const uint64_t offset = word(offsets_ + uint64_t(object) * offsetSize_, offsetShift_);
        if (offset - 8 >= tableOffset_ - 8) miss();  // below 8 wraps around
        return {object, uint32_t(offset), depth};
    }
    // Whether the keys of `c` are the key objects of the last record of `keys` mapped, in the same
    // order: then its members map to the fields that record's did, given in `members`.
    bool knownKeys(const Container& c, const PlistFieldKeys& keys, uint8_t* members, size_t fields) const {
        const KeyList& known = keyLists_[keys.tag() % keyLists_.size()];
        if (keys.tag() == 0 || known.tag != keys.tag() || known.count != c.count || fields > keptFields ||
            !sameBytes(known.refs, c.refs, size_t(c.count) * refSize_))
            return false;
        if (fields != 0) std::memcpy(members, known.members.data(), fields);
        return true;
    }
    void rememberKeys(const Container& c, const PlistFieldKeys& keys, const uint8_t* members, size_t fields) {
        KeyList& known = keyLists_[keys.tag() % keyLists_.size()];
        if (keys.tag() == 0 || fields > keptFields) return;
        known.tag = keys.tag();
        known.count = c.count;
        known.refs = c.refs;
        if (fields != 0) std::memcpy(known.members.data(), members, fields);
    }
    // Whether the `n` bytes at `a` and at `b` are the same. Both lie before the trailer, so they are
    // compared a word at a time.
    static bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
        for (; n > 8; n -= 8, a += 8, b += 8)
            if (word(a, 0) != word(b, 0)) return false;
        return n == 0 || word(a, unsigned(64 - 8 * n)) == word(b, unsigned(64 - 8 * n));
    }

    [[gnu::always_inline]] Container open(const Value& v, uint8_t kind) {
        const uint8_t marker = data_[v.offset];
        if ((marker >> 4) != kind || v.depth + 1 > limits_.maxDepth) miss();
        uint64_t position = v.offset + 1;
        const uint64_t count = (marker & 0x0F) == 0x0F ? longCount(position) : (marker & 0x0F);
        // The references (two a member for a dictionary) inside the data, and the members counted
        // among the list's values within the limit.
        if (count > (available(position) >> refLog_) >> (kind == 0xD)) miss();
        nodes_ += kind == 0xD ? count * 2 : count;
        if (nodes_ > limits_.maxNodes) miss();
        return {data_ + position, uint32_t(count), v.depth + 1};
    }
    static SpareStates& spareStates();
    uint64_t longCount(uint64_t& position) const;
    void checkBytes(uint32_t object, const char* text, size_t count);
    void utf16String(const Value& v, std::string& out) const;
    double otherReal(const Value& v) const;
    size_t matchKey(uint32_t object, uint32_t depth, const PlistFieldKeys& keys);

    const uint8_t* data_;
    const uint8_t* offsets_ = nullptr;
    const WireLimits& limits_;
    uint64_t tableOffset_ = 0, objectCount_ = 0, nodes_ = 1;
    uint32_t top_ = 0;
    uint16_t list_ = 0;
    uint8_t offsetSize_ = 0, refSize_ = 0, refLog_ = 0, refShift_ = 0, offsetShift_ = 0;
    std::vector<ObjectState> states_;  // per object
    std::array<KeyList, 16> keyLists_;  // by table tag: the last key list mapped
};

template <class T>
struct PlistScanCoding;

template <class T>
concept ScansPlist = requires(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, T& out) {
    PlistScanCoding<T>::read(s, v, out);
};

template <class T>
void scanPlist(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, T& out) {
    if constexpr (ScansPlist<T>) PlistScanCoding<T>::read(s, v, out);
    else BinaryPlistScanner::miss();
}

// The value of a whole binary list read in one pass, or nothing where the pass gave up.
template <ScansPlist T>
std::optional<T> scanBinaryPlist(std::string_view bytes, const WireLimits& limits = {}) {
    try {
        BinaryPlistScanner scanner(bytes, limits);
        std::optional<T> value(std::in_place);
        scanPlist(scanner, scanner.root(), *value);
        return value;
    } catch (const BinaryPlistScanner::Miss&) {
        return std::nullopt;
    }
}

template <>
struct PlistScanCoding<bool> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, bool& out) { out = s.boolean(v); }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct PlistScanCoding<I> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, I& out) {
        const int64_t i = s.integer(v);
        if constexpr (std::is_signed_v<I>) {
            if (i < std::numeric_limits<I>::min() || i > std::numeric_limits<I>::max()) BinaryPlistScanner::miss();
        } else {
            if (i < 0 || uint64_t(i) > std::numeric_limits<I>::max()) BinaryPlistScanner::miss();
        }
        out = I(i);
    }
};

template <>
struct PlistScanCoding<double> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, double& out) { out = s.real(v); }
};

template <>
struct PlistScanCoding<std::string> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, std::string& out) { s.string(v, out); }
};

template <ScansPlist T>
struct PlistScanCoding<std::vector<T>> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, std::vector<T>& out) {
        const auto array = s.array(v);
        out.clear();
        out.resize(array.count);
        for (size_t i = 0; i < array.count; ++i) scanPlist(s, s.element(array, i), out[i]);
    }
};

template <ScansPlist T>
struct PlistScanCoding<std::set<T>> {
    [[gnu::always_inline]] static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v,
                                            std::set<T>& out) {
        if (s.isEmpty(v, 0xA) && out.empty()) return;
        readMembers(s, v, out);
    }
    static void readMembers(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, std::set<T>& out) {
        const auto array = s.array(v);
        out.clear();
        for (size_t i = 0; i < array.count; ++i) {
            T value;
            scanPlist(s, s.element(array, i), value);
            out.insert(std::move(value));
        }
    }
};

// Map keys are read in order and a later equal key replaces an earlier one, which is what the general
// reader makes of repeated keys too.
template <std::integral K, ScansPlist V>
requires(!std::same_as<K, bool>) struct PlistScanCoding<std::map<K, V>> {
    [[gnu::always_inline]] static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v,
                                            std::map<K, V>& out) {
        if (s.isEmpty(v, 0xD) && out.empty()) return;
        readMembers(s, v, out);
    }
    static void readMembers(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, std::map<K, V>& out) {
        const auto dictionary = s.dictionary(v);
        out.clear();
        std::string text;
        for (size_t i = 0; i < dictionary.count; ++i) {
            s.string(s.keyAt(dictionary, i), text);
            const auto key = parseDecimalKey(text);
            if (!key || *key < std::numeric_limits<K>::min() || *key > std::numeric_limits<K>::max())
                BinaryPlistScanner::miss();
            scanPlist(s, s.valueAt(dictionary, i), out[K(*key)]);
        }
    }
};

template <ScansPlist V>
struct PlistScanCoding<std::map<std::string, V>> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, std::map<std::string, V>& out) {
        const auto dictionary = s.dictionary(v);
        out.clear();
        std::string key;
        for (size_t i = 0; i < dictionary.count; ++i) {
            s.string(s.keyAt(dictionary, i), key);
            scanPlist(s, s.valueAt(dictionary, i), out[key]);
        }
    }
};

// The members of a record mapped to its fields (`Fields` at most): every member must be a field and
// no field may come twice.
template <size_t Fields>
class PlistScanRecord {
public:
    static_assert(Fields < 255);

    PlistScanRecord(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, const PlistFieldKeys& keys)
        : s_(s), dictionary_(s.dictionary(v)) {
        if (dictionary_.count > Fields) BinaryPlistScanner::miss();
        if (s.knownKeys(dictionary_, keys, members_.data(), Fields)) return;
        members_.fill(absent);
        for (size_t m = 0; m < dictionary_.count; ++m) {
            const size_t field = s.field(dictionary_, m, keys);
            if (members_[field] != absent) BinaryPlistScanner::miss();
            members_[field] = uint8_t(m);
        }
        s.rememberKeys(dictionary_, keys, members_.data(), Fields);
    }

    bool has(size_t field) const { return members_[field] != absent; }
    uint32_t count() const { return dictionary_.count; }

    template <class T>
    void required(size_t field, T& out) const {
        if (!has(field)) BinaryPlistScanner::miss();
        scanPlist(s_, s_.valueAt(dictionary_, members_[field]), out);
    }
    template <class T>
    void optional(size_t field, std::optional<T>& out) const {
        if (!has(field)) {
            out.reset();
            return;
        }
        scanPlist(s_, s_.valueAt(dictionary_, members_[field]), out.emplace());
    }

private:
    static constexpr uint8_t absent = 0xFF;
    BinaryPlistScanner& s_;
    BinaryPlistScanner::Container dictionary_;
    std::array<uint8_t, Fields> members_;
};

// A record declared with `wireRecord` or `wireCase`.
template <DeclaresWireFields T>
void scanWireFields(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, T& record) {
    static constexpr auto keys =
        std::apply([](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
                   T::wire.fields);
    static const PlistFieldKeys table(keys);
    const PlistScanRecord<keys.size()> reader(s, v, table);
    // A field of a type this pass cannot read gives up before anything is read.
    static constexpr uint64_t unreadable = std::apply(
        [](const auto&... field) {
            uint64_t mask = 0;
            [[maybe_unused]] uint64_t bit = 1;
            (
                [&](const auto& f) {
                    using Member = std::remove_cvref_t<decltype(std::declval<T&>().*f.member)>;
                    if constexpr (OptionalWireMember<Member>) {
                        if (!ScansPlist<typename Member::value_type>) mask |= bit;
                    } else if (!ScansPlist<Member>) {
                        mask |= bit;
                    }
                    bit <<= 1;
                }(field),
                ...);
            return mask;
        },
        T::wire.fields);
    static_assert(keys.size() <= 64);
    if constexpr (unreadable != 0)
        for (size_t field = 0; field < keys.size(); ++field)
            if ((unreadable >> field & 1) && reader.has(field)) BinaryPlistScanner::miss();
    size_t field = 0;
    std::apply(
        [&](const auto&... f) {
            (
                [&](const auto& declared) {
                    auto& member = record.*declared.member;
                    using Member = std::remove_cvref_t<decltype(member)>;
                    if constexpr (OptionalWireMember<Member>) reader.optional(field, member);
                    else reader.required(field, member);
                    ++field;
                }(f),
                ...);
        },
        T::wire.fields);
}

template <DeclaresWireFields T>
struct PlistScanCoding<T> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, T& out) { scanWireFields(s, v, out); }
};

// A one-key enumeration: exactly one member, a case name, holding a dictionary. Returns the case's
// position in `names` and its payload.
[[gnu::always_inline]] inline size_t scanPlistCase(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v,
                                                   const PlistFieldKeys& names, BinaryPlistScanner::Value& payload) {
    const auto dictionary = s.dictionary(v);
    if (dictionary.count != 1) BinaryPlistScanner::miss();
    const size_t index = s.field(dictionary, 0, names);
    payload = s.valueAt(dictionary, 0);
    if (s.kind(payload) != 0xD) BinaryPlistScanner::miss();
    return index;
}
// A payload without fields: an empty dictionary.
[[gnu::always_inline]] inline void scanEmptyPlistPayload(BinaryPlistScanner& s,
                                                         const BinaryPlistScanner::Value& payload) {
    if (!s.isEmpty(payload, 0xD) && s.dictionary(payload).count != 0) BinaryPlistScanner::miss();
}

// An enumeration of `wireCase` records, as WireCases codes it.
template <class Variant>
struct PlistScanCases;

template <class... Cases>
struct PlistScanCases<std::variant<Cases...>> {
    static void read(BinaryPlistScanner& s, const BinaryPlistScanner::Value& v, std::variant<Cases...>& out) {
        static const PlistFieldKeys names(WireCases<std::variant<Cases...>>::names);
        BinaryPlistScanner::Value payload{};
        const size_t index = scanPlistCase(s, v, names, payload);
        using Reader = void (*)(BinaryPlistScanner&, const BinaryPlistScanner::Value&, std::variant<Cases...>&);
        static constexpr Reader readers[] = {
            [](BinaryPlistScanner& scanner, const BinaryPlistScanner::Value& at, std::variant<Cases...>& value) {
                scanWireFields(scanner, at, value.template emplace<Cases>());
            }...};
        readers[index](s, payload, out);
    }
};

}  // namespace pinloom
