// Records written straight into a binary property list and read straight out of one, without the value
// tree in between. A type is coded this way by a specialisation of PlistCoding<T> with
// `static void write(BinaryPlistEncoder&, const T&)` and `static T read(const PlistNode&, const
// CodingPath&)`; this header gives them for the scalars, strings, arrays, sets, maps, records that
// declare their fields (`wireRecord`, `wireCase`) and enumerations of such cases. A type without one
// goes through its WireCoding and a tree of its own value, so every type can be written and read here.
//
// Both directions keep to the tree codec exactly: the same bytes (objects in the same order, the same
// sharing), the same values read, and the same errors for the same input, with the same paths and
// descriptions: required keys, type mismatches, range checks, unknown keys ignored and a repeated key
// read as its last occurrence.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "PinloomCore/wire/PlistScan.h"
#include "PinloomCore/wire/WireCoding.h"
#include "PinloomCore/wire/WirePlist.h"

namespace pinloom {

template <class T>
struct PlistCoding;

template <class T>
concept DirectPlistCoding = requires(BinaryPlistEncoder& encoder, const T& value, const PlistNode& node,
                                     const CodingPath& path) {
    PlistCoding<T>::write(encoder, value);
    { PlistCoding<T>::read(node, path) } -> std::same_as<T>;
};

template <class T>
void writePlist(BinaryPlistEncoder& encoder, const T& value) {
    if constexpr (DirectPlistCoding<T>) PlistCoding<T>::write(encoder, value);
    else encoder.value(WireCoding<T>::encode(value));
}

template <class T>
T readPlist(const PlistNode& node, const CodingPath& path) {
    if constexpr (DirectPlistCoding<T>) return PlistCoding<T>::read(node, path);
    else return WireCoding<T>::decode(node.tree(), path);
}

// The whole list of one value, and one value from a whole binary list.
template <class T>
std::string encodeBinaryPlist(const T& value, size_t prefix = 0) {
    BinaryPlistEncoder encoder;
    writePlist(encoder, value);
    return encoder.finish(prefix);
}

// One value from a whole binary list read in place, with decodePlist's checks and errors.
template <class T>
T readBinaryPlist(std::string_view bytes, const WireLimits& limits = {}) {
    const BinaryPlistDocument document(bytes, limits);
    return document.read([&] { return readPlist<T>(document.root(), CodingPath()); });
}

// The same, read in one pass first where the type has a reader of that kind (PlistScan.h): a list as
// the writer writes it takes that pass, every other one is read in place.
template <class T>
T decodeBinaryPlist(std::string_view bytes, const WireLimits& limits = {}) {
    if constexpr (ScansPlist<T>)
        if (auto value = scanBinaryPlist<T>(bytes, limits)) return std::move(*value);
    return readBinaryPlist<T>(bytes, limits);
}

[[noreturn]] void throwTypeMismatch(const CodingPath& path, std::string_view typeName, const PlistNode& found);

template <>
struct PlistCoding<bool> {
    static void write(BinaryPlistEncoder& e, bool b) { e.boolean(b); }
    static bool read(const PlistNode& n, const CodingPath& path) {
        if (n.kind() != WireValue::Kind::boolean) throwTypeMismatch(path, "Bool", n);
        return n.boolean();
    }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct PlistCoding<I> {
    static void write(BinaryPlistEncoder& e, I i) {
        if constexpr (std::is_unsigned_v<I>) e.unsignedInteger(uint64_t(i));
        else e.integer(int64_t(i));
    }
    static I read(const PlistNode& n, const CodingPath& path) {
        if (n.kind() != WireValue::Kind::integer) throwTypeMismatch(path, WireCoding<I>::typeName(), n);
        const int64_t i = n.integer();
        if constexpr (std::is_signed_v<I>) {
            if (i >= std::numeric_limits<I>::min() && i <= std::numeric_limits<I>::max()) return I(i);
        } else {
            if (i >= 0 && uint64_t(i) <= std::numeric_limits<I>::max()) return I(i);
        }
        throwWireError(WireError::Case::dataCorrupted, path,
                       "Number does not fit in " + std::string(WireCoding<I>::typeName()) + ".");
    }
};

template <>
struct PlistCoding<double> {
    static void write(BinaryPlistEncoder& e, double d) { e.real(d); }
    static double read(const PlistNode& n, const CodingPath& path) {
        if (n.kind() == WireValue::Kind::real) return n.real();
        if (n.kind() == WireValue::Kind::integer) return double(n.integer());
        throwTypeMismatch(path, "Double", n);
    }
};

template <>
struct PlistCoding<std::string> {
    static void write(BinaryPlistEncoder& e, const std::string& s) { e.string(s); }
    static std::string read(const PlistNode& n, const CodingPath& path) {
        if (n.kind() != WireValue::Kind::string) throwTypeMismatch(path, "String", n);
        return n.string();
    }
};

// The node as an array or a dictionary, or the tree codec's type mismatch.
const PlistNode& plistArray(const PlistNode& n, const CodingPath& path);
const PlistNode& plistDictionary(const PlistNode& n, const CodingPath& path);

template <class T>
struct PlistCoding<std::vector<T>> {
    static void write(BinaryPlistEncoder& e, const std::vector<T>& values) {
        if (values.empty()) return e.emptyArray();
        e.beginArray();
        for (const auto& value : values) writePlist(e, value);
        e.endArray();
    }
    static std::vector<T> read(const PlistNode& n, const CodingPath& path) {
        const PlistNode& array = plistArray(n, path);
        std::vector<T> values;
        values.reserve(array.count());
        for (size_t i = 0; i < array.count(); ++i) values.push_back(readPlist<T>(array.element(i), path.index(i)));
        return values;
    }
};

template <class T>
struct PlistCoding<std::set<T>> {
    static void write(BinaryPlistEncoder& e, const std::set<T>& values) {
        if (values.empty()) return e.emptyArray();
        e.beginArray();
        for (const auto& value : values) writePlist(e, value);
        e.endArray();
    }
    static std::set<T> read(const PlistNode& n, const CodingPath& path) {
        const PlistNode& array = plistArray(n, path);
        std::set<T> values;
        for (size_t i = 0; i < array.count(); ++i) values.insert(readPlist<T>(array.element(i), path.index(i)));
        return values;
    }
};

// The members of a dictionary that a reader of the tree sees: each key once, at its last occurrence,
// in the order they stand. Returns the keys and, in `positions`, where each one's value stands.
std::vector<std::string> plistMapKeys(const PlistNode& dictionary, std::vector<size_t>& positions);

template <std::integral K, class V>
requires(!std::same_as<K, bool>) struct PlistCoding<std::map<K, V>> {
    static void write(BinaryPlistEncoder& e, const std::map<K, V>& map) {
        if (map.empty()) return e.emptyDictionary();
        e.beginDictionary();
        for (const auto& [key, value] : map) {
            e.ownedKey(std::to_string(key));
            writePlist(e, value);
        }
        e.endDictionary();
    }
    static std::map<K, V> read(const PlistNode& n, const CodingPath& path) {
        const PlistNode& dictionary = plistDictionary(n, path);
        std::map<K, V> map;
        if (dictionary.count() == 0) return map;
        std::vector<size_t> positions;
        const std::vector<std::string> keys = plistMapKeys(dictionary, positions);
        for (size_t i = 0; i < keys.size(); ++i) {
            const auto key = parseDecimalKey(keys[i]);
            if (!key || *key < std::numeric_limits<K>::min() || *key > std::numeric_limits<K>::max())
                throwWireError(WireError::Case::dataCorrupted, path.key(keys[i]),
                               "Could not parse the key as an integer.");
            map[K(*key)] = readPlist<V>(dictionary.valueAt(positions[i]), path.key(keys[i]));
        }
        return map;
    }
};

template <class V>
struct PlistCoding<std::map<std::string, V>> {
    static void write(BinaryPlistEncoder& e, const std::map<std::string, V>& map) {
        if (map.empty()) return e.emptyDictionary();
        e.beginDictionary();
        for (const auto& [key, value] : map) {
            e.key(key);
            writePlist(e, value);
        }
        e.endDictionary();
    }
    static std::map<std::string, V> read(const PlistNode& n, const CodingPath& path) {
        const PlistNode& dictionary = plistDictionary(n, path);
        std::map<std::string, V> map;
        if (dictionary.count() == 0) return map;
        std::vector<size_t> positions;
        const std::vector<std::string> keys = plistMapKeys(dictionary, positions);
        for (size_t i = 0; i < keys.size(); ++i)
            map[keys[i]] = readPlist<V>(dictionary.valueAt(positions[i]), path.key(keys[i]));
        return map;
    }
};

// Reads the fields of a record whose keys are given up front, as ObjectReader reads them from a tree:
// required keys must be present, optional keys may be missing, unknown keys are ignored, a repeated
// key counts at its last occurrence. Fields are named by their position in the keys. The node, the
// path and the keys must outlive the reader.
class PlistRecordReader {
public:
    static constexpr size_t maximumFields = 24;

    PlistRecordReader(const PlistNode& node, const CodingPath& path, std::span<const std::string_view> keys);

    template <class T>
    T required(size_t field) const {
        if (!found(field))
            throwWireError(WireError::Case::keyNotFound, path_,
                           "No value associated with key \"" + std::string(keys_[field]) + "\".");
        return readPlist<T>(dictionary_.valueAt(positions_[field]), path_.key(keys_[field]));
    }

    template <class T>
    std::optional<T> optional(size_t field) const {
        if (!found(field)) return std::nullopt;
        return readPlist<T>(dictionary_.valueAt(positions_[field]), path_.key(keys_[field]));
    }

    bool found(size_t field) const { return positions_[field] != absent; }
    const CodingPath& path() const { return path_; }

private:
    static constexpr uint32_t absent = UINT32_MAX;
    const PlistNode& dictionary_;
    const CodingPath& path_;
    std::span<const std::string_view> keys_;
    std::array<uint32_t, maximumFields> positions_;
};

// A one-key enumeration as readOneKeyCase reads it: keys that name no case are ignored; anything but
// exactly one case key is a type mismatch, and so is a payload that is no dictionary. Returns the
// case's position in `caseNames` and the node of its payload, whose path is `path.key(caseNames[index])`.
struct PlistCase {
    size_t index;
    PlistNode payload;
};
PlistCase readPlistCase(const PlistNode& node, const CodingPath& path, std::string_view typeName,
                        std::span<const std::string_view> caseNames);

// A one-key enumeration's case with the payload the caller writes next (a dictionary, usually).
inline void beginPlistCase(BinaryPlistEncoder& e, std::string_view caseName) {
    e.beginDictionary();
    e.key(caseName);
}
inline void endPlistCase(BinaryPlistEncoder& e) { e.endDictionary(); }
// A case without payload: its name holding an empty dictionary.
inline void writeEmptyPlistCase(BinaryPlistEncoder& e, std::string_view caseName) {
    beginPlistCase(e, caseName);
    e.emptyDictionary();
    endPlistCase(e);
}

// The same with the case given by its position among the names of the enumeration's cases.
inline void writeEmptyPlistCase(BinaryPlistEncoder& e, const BinaryPlistEncoder::RecordKeys& caseNames, size_t index) {
    e.emptyCase(caseNames, index);
}

// A record's field: its key and its value, or nothing for an absent optional.
template <class T>
[[gnu::always_inline]] inline void writePlistField(BinaryPlistEncoder& e, std::string_view key, const T& value) {
    e.key(key);
    writePlist(e, value);
}
template <class T>
[[gnu::always_inline]] inline void writePlistField(BinaryPlistEncoder& e, std::string_view key, const std::optional<T>& value) {
    if (!value) return;
    e.key(key);
    writePlist(e, *value);
}

// The same with the key given by its position among a record's keys.
template <class T>
[[gnu::always_inline]] inline void writePlistField(BinaryPlistEncoder& e, const BinaryPlistEncoder::RecordKeys& keys,
                                                   size_t field, const T& value) {
    e.key(keys, field);
    writePlist(e, value);
}
template <class T>
[[gnu::always_inline]] inline void writePlistField(BinaryPlistEncoder& e, const BinaryPlistEncoder::RecordKeys& keys,
                                                   size_t field, const std::optional<T>& value) {
    if (!value) return;
    e.key(keys, field);
    writePlist(e, *value);
}

// The keys of a record declared with `wireRecord` or `wireCase`, in their declared order.
template <DeclaresWireFields T>
constexpr auto wireFieldKeys() {
    return std::apply([](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
                      T::wire.fields);
}

template <DeclaresWireFields T>
void writeWireFields(BinaryPlistEncoder& e, const T& record) {
    e.beginDictionary();
    std::apply([&](const auto&... field) { (writePlistField(e, field.key, record.*field.member), ...); },
               T::wire.fields);
    e.endDictionary();
}

template <DeclaresWireFields T>
T readWireFields(const PlistNode& node, const CodingPath& path) {
    static constexpr auto keys = wireFieldKeys<T>();
    static_assert(keys.size() <= PlistRecordReader::maximumFields);
    const PlistRecordReader reader(node, path, keys);
    T record;
    [[maybe_unused]] size_t field = 0;
    std::apply(
        [&](const auto&... f) {
            (
                [&](const auto& declared) {
                    auto& member = record.*declared.member;
                    using Member = std::remove_cvref_t<decltype(member)>;
                    if constexpr (OptionalWireMember<Member>)
                        member = reader.template optional<typename Member::value_type>(field);
                    else member = reader.template required<Member>(field);
                    ++field;
                }(f),
                ...);
        },
        T::wire.fields);
    return record;
}

template <DeclaresWireFields T>
struct PlistCoding<T> {
    static void write(BinaryPlistEncoder& e, const T& record) { writeWireFields(e, record); }
    static T read(const PlistNode& node, const CodingPath& path) { return readWireFields<T>(node, path); }
};

// An enumeration of `wireCase` records, as WireCases codes it.
template <class Variant>
struct PlistCases;

template <class... Cases>
struct PlistCases<std::variant<Cases...>> {
    static void write(BinaryPlistEncoder& e, const std::variant<Cases...>& value) {
        std::visit(
            [&e](const auto& c) {
                using Case = std::remove_cvref_t<decltype(c)>;
                beginPlistCase(e, Case::wire.name);
                writeWireFields(e, c);
                endPlistCase(e);
            },
            value);
    }
    static std::variant<Cases...> read(const PlistNode& node, const CodingPath& path, std::string_view typeName) {
        static constexpr auto& names = WireCases<std::variant<Cases...>>::names;
        const PlistCase c = readPlistCase(node, path, typeName, names);
        const CodingPath payloadPath = path.key(names[c.index]);
        using Reader = std::variant<Cases...> (*)(const PlistNode&, const CodingPath&);
        static constexpr Reader readers[] = {[](const PlistNode& payload, const CodingPath& at) {
            return std::variant<Cases...>(readWireFields<Cases>(payload, at));
        }...};
        return readers[c.index](c.payload, payloadPath);
    }
};

}  // namespace pinloom
