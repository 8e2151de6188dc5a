// Encoding records into the value tree and decoding them back. A type is coded by a specialisation of
// WireCoding<T> with `static WireValue encode(const T&)` and `static T decode(const WireValue&, const
// CodingPath&)`; this header codes the scalars, strings, arrays, string sets and maps (Int keys as
// decimal text), gives readers and writers for records and one-key enumerations, and codes every record
// that declares its fields once (`wireRecord`, `wireCase`) and every enumeration made of such cases.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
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

#include "PinloomCore/wire/WireError.h"
#include "PinloomCore/wire/WireValue.h"

namespace pinloom {

// A position in a value tree, for error messages. Each step refers to its parent, so a path is built on
// the caller's stack and must not outlive the path it was made from.
class CodingPath {
public:
    CodingPath() = default;
    CodingPath key(std::string_view key) const { return CodingPath(this, key, 0, false); }
    CodingPath index(size_t index) const { return CodingPath(this, {}, index, true); }
    std::vector<std::string> components() const;

private:
    CodingPath(const CodingPath* parent, std::string_view key, size_t index, bool isIndex)
        : parent_(parent), key_(key), index_(index), isIndex_(isIndex) {}
    const CodingPath* parent_ = nullptr;
    std::string_view key_;
    size_t index_ = 0;
    bool isIndex_ = false;
};

[[noreturn]] void throwTypeMismatch(const CodingPath& path, std::string_view typeName, const WireValue& found);
[[noreturn]] void throwWireError(WireError::Case errorCase, const CodingPath& path, std::string description,
                                 std::string typeName = {});

template <class T>
struct WireCoding;

template <class T>
WireValue toWire(const T& value) {
    return WireCoding<T>::encode(value);
}

template <class T>
T fromWire(const WireValue& value, const CodingPath& path = CodingPath()) {
    return WireCoding<T>::decode(value, path);
}

template <>
struct WireCoding<bool> {
    static WireValue encode(bool b) { return WireValue(b); }
    static bool decode(const WireValue& v, const CodingPath& path) {
        if (const bool* b = v.boolean()) return *b;
        throwTypeMismatch(path, "Bool", v);
    }
};

// Integers are range-checked against the field's type: 256 in a UInt8 field is an error, not 0.
template <std::integral I>
requires(!std::same_as<I, bool>) struct WireCoding<I> {
    static WireValue encode(I i) { return WireValue(i); }
    static I decode(const WireValue& v, const CodingPath& path) {
        if (v.kind() != WireValue::Kind::integer) throwTypeMismatch(path, typeName(), v);
        if constexpr (std::is_signed_v<I>) {
            if (auto i = v.int64(); i && *i >= std::numeric_limits<I>::min() && *i <= std::numeric_limits<I>::max())
                return I(*i);
        } else {
            if (auto u = v.uint64(); u && *u <= std::numeric_limits<I>::max()) return I(*u);
        }
        throwWireError(WireError::Case::dataCorrupted, path, "Number does not fit in " + std::string(typeName()) + ".");
    }
    static std::string_view typeName() {
        if constexpr (std::is_signed_v<I>)
            return sizeof(I) == 1 ? "Int8" : sizeof(I) == 2 ? "Int16" : sizeof(I) == 4 ? "Int32" : "Int";
        else return sizeof(I) == 1 ? "UInt8" : sizeof(I) == 2 ? "UInt16" : sizeof(I) == 4 ? "UInt32" : "UInt64";
    }
};

// A real field also takes an integer.
template <>
struct WireCoding<double> {
    static WireValue encode(double d) { return WireValue(d); }
    static double decode(const WireValue& v, const CodingPath& path) {
        if (auto d = v.number()) return *d;
        throwTypeMismatch(path, "Double", v);
    }
};

template <>
struct WireCoding<std::string> {
    static WireValue encode(const std::string& s) { return WireValue(s); }
    static std::string decode(const WireValue& v, const CodingPath& path) {
        if (const auto* s = v.string()) return *s;
        throwTypeMismatch(path, "String", v);
    }
};

const WireArray& wireArray(const WireValue& v, const CodingPath& path);
const WireObject& wireObject(const WireValue& v, const CodingPath& path);

template <class T>
struct WireCoding<std::vector<T>> {
    static WireValue encode(const std::vector<T>& values) {
        WireArray array;
        array.reserve(values.size());
        for (const auto& value : values) array.push_back(WireCoding<T>::encode(value));
        return array;
    }
    static std::vector<T> decode(const WireValue& v, const CodingPath& path) {
        const auto& array = wireArray(v, path);
        std::vector<T> values;
        values.reserve(array.size());
        for (size_t i = 0; i < array.size(); ++i) values.push_back(WireCoding<T>::decode(array[i], path.index(i)));
        return values;
    }
};

// A set is an array in no defined order.
template <class T>
struct WireCoding<std::set<T>> {
    static WireValue encode(const std::set<T>& values) {
        WireArray array;
        for (const auto& value : values) array.push_back(WireCoding<T>::encode(value));
        return array;
    }
    static std::set<T> decode(const WireValue& v, const CodingPath& path) {
        const auto& array = wireArray(v, path);
        std::set<T> values;
        for (size_t i = 0; i < array.size(); ++i) values.insert(WireCoding<T>::decode(array[i], path.index(i)));
        return values;
    }
};

// The decimal text of an Int key ("-3", "12"); an optional sign, then digits only.
std::optional<int64_t> parseDecimalKey(std::string_view key);

// Maps with integer keys are objects keyed by the decimal text of the key.
template <std::integral K, class V>
requires(!std::same_as<K, bool>) struct WireCoding<std::map<K, V>> {
    static WireValue encode(const std::map<K, V>& map) {
        WireObject object;
        for (const auto& [key, value] : map) object.append(std::to_string(key), WireCoding<V>::encode(value));
        return object;
    }
    static std::map<K, V> decode(const WireValue& v, const CodingPath& path) {
        std::map<K, V> map;
        for (const auto& member : wireObject(v, path)) {
            const auto key = parseDecimalKey(member.key);
            if (!key || *key < std::numeric_limits<K>::min() || *key > std::numeric_limits<K>::max())
                throwWireError(WireError::Case::dataCorrupted, path.key(member.key),
                               "Could not parse the key as an integer.");
            map[K(*key)] = WireCoding<V>::decode(member.value, path.key(member.key));
        }
        return map;
    }
};

template <class V>
struct WireCoding<std::map<std::string, V>> {
    static WireValue encode(const std::map<std::string, V>& map) {
        WireObject object;
        for (const auto& [key, value] : map) object.append(key, WireCoding<V>::encode(value));
        return object;
    }
    static std::map<std::string, V> decode(const WireValue& v, const CodingPath& path) {
        std::map<std::string, V> map;
        for (const auto& member : wireObject(v, path))
            map[member.key] = WireCoding<V>::decode(member.value, path.key(member.key));
        return map;
    }
};

// Reads the fields of a record: required keys must be present, optional keys may be missing (a null
// counts as missing), unknown keys are ignored. The value and the path must outlive the reader.
class ObjectReader {
public:
    ObjectReader(const WireValue& value, const CodingPath& path) : object_(wireObject(value, path)), path_(path) {}

    template <class T>
    T required(std::string_view key) const {
        const WireValue* value = lookup(key);
        if (!value)
            throwWireError(WireError::Case::keyNotFound, path_,
                           "No value associated with key \"" + std::string(key) + "\".");
        if (value->isNull())
            throwWireError(WireError::Case::valueNotFound, path_.key(key), "Expected a value but found null instead.");
        return WireCoding<T>::decode(*value, path_.key(key));
    }

    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const WireValue* value = lookup(key);
        if (!value || value->isNull()) return std::nullopt;
        return WireCoding<T>::decode(*value, path_.key(key));
    }

    const WireObject& object() const { return object_; }
    const CodingPath& path() const { return path_; }

private:
    // `find`, starting after the member found last: records are read in the order they were written,
    // so each field is usually the next one.
    const WireValue* lookup(std::string_view key) const {
        const auto first = object_.begin();
        const size_t count = object_.size();
        for (size_t k = 0, i = next_; k < count; ++k, i = i + 1 == count ? 0 : i + 1) {
            if (first[i].key == key) {
                next_ = i + 1 == count ? 0 : i + 1;
                return &first[i].value;
            }
        }
        return nullptr;
    }

    const WireObject& object_;
    CodingPath path_;
    mutable size_t next_ = 0;
};

// Writes the fields of a record in the order given; absent optionals leave their key out.
class ObjectWriter {
public:
    ObjectWriter() = default;
    // For a record of many fields: room for `fields` members up front.
    explicit ObjectWriter(size_t fields) { object_.reserve(fields); }

    // A record names each field once.
    template <class T>
    ObjectWriter& field(std::string key, const T& value) {
        object_.append(std::move(key), WireCoding<T>::encode(value));
        return *this;
    }
    template <class T>
    ObjectWriter& field(std::string key, const std::optional<T>& value) {
        if (value) object_.append(std::move(key), WireCoding<T>::encode(*value));
        return *this;
    }
    WireValue take() { return WireValue(std::move(object_)); }

private:
    WireObject object_;
};

// An enumeration with payloads is an object with exactly one key, the case name, holding an object of
// the payload fields ("_0" for an unlabelled one; empty without payload).
WireValue oneKeyCase(std::string_view caseName, WireValue payload = WireValue(WireObject{}));

struct OneKeyCase {
    size_t index;  // position of the case in the names given
    ObjectReader payload;  // over the object under the case name
};
// Keys that name no case are ignored; anything but exactly one case key is a type mismatch
// "Invalid number of keys found, expected one." for `typeName`. `path` must outlive the result.
OneKeyCase readOneKeyCase(const WireValue& value, const CodingPath& path, std::string_view typeName,
                          std::span<const std::string_view> caseNames);

// The wire form of a record, declared once in the record as `static constexpr auto wire`: each field as
// its key and its member, in the order they are written; the same declaration reads them back. A member
// of type std::optional is an optional field (left out when empty; missing or null reads as empty),
// every other member a required one. A case of a one-key enumeration also carries its case name.
//
//     struct Tap {
//         uint8_t key = 0;
//         double timestamp = 0;
//         static constexpr auto wire = wireCase("tap", wireField("key", &Tap::key),
//                                               wireField("timestamp", &Tap::timestamp));
//     };
template <class Record, class T>
struct WireField {
    std::string_view key;
    T Record::*member;
};

template <class... Fields>
struct WireRecord {
    std::string_view name;  // the case name; empty for a plain record
    std::tuple<Fields...> fields;
};

template <class Record, class T>
constexpr WireField<Record, T> wireField(std::string_view key, T Record::*member) {
    return {key, member};
}
template <class... Fields>
constexpr WireRecord<Fields...> wireRecord(Fields... fields) {
    return {{}, {fields...}};
}
template <class... Fields>
constexpr WireRecord<Fields...> wireCase(std::string_view name, Fields... fields) {
    return {name, {fields...}};
}

template <class T>
concept DeclaresWireFields = requires {
    T::wire.fields;
};

// A member that holds an optional field.
template <class T>
concept OptionalWireMember = std::same_as<T, std::optional<typename T::value_type>>;

// The fields of `T` from the reader, in their declared order (so the first missing required field is
// the one reported).
template <DeclaresWireFields T>
T readWireFields(const ObjectReader& reader) {
    T record;
    std::apply(
        [&](const auto&... field) {
            (
                [&](const auto& f) {
                    auto& member = record.*f.member;
                    using Member = std::remove_cvref_t<decltype(member)>;
                    if constexpr (OptionalWireMember<Member>)
                        member = reader.template optional<typename Member::value_type>(f.key);
                    else member = reader.template required<Member>(f.key);
                }(field),
                ...);
        },
        T::wire.fields);
    return record;
}

template <DeclaresWireFields T>
struct WireCoding<T> {
    static WireValue encode(const T& record) {
        return std::apply(
            [&](const auto&... field) {
                ObjectWriter writer(sizeof...(field));
                (writer.field(std::string(field.key), record.*field.member), ...);
                return writer.take();
            },
            T::wire.fields);
    }
    static T decode(const WireValue& value, const CodingPath& path) {
        return readWireFields<T>(ObjectReader(value, path));
    }
};

// An enumeration whose cases are records declared with `wireCase`: a one-key object, the case name
// holding the case's fields. `typeName` names the enumeration in errors.
template <class Variant>
struct WireCases;

template <class... Cases>
struct WireCases<std::variant<Cases...>> {
    static constexpr std::array<std::string_view, sizeof...(Cases)> names = {Cases::wire.name...};
    static_assert(
        [] {
            for (size_t i = 0; i < names.size(); ++i) {
                if (names[i].empty()) return false;
                for (size_t j = 0; j < i; ++j)
                    if (names[i] == names[j]) return false;
            }
            return true;
        }(),
        "every case has a name of its own");

    static WireValue encode(const std::variant<Cases...>& value) {
        return std::visit(
            [](const auto& c) {
                using Case = std::remove_cvref_t<decltype(c)>;
                return oneKeyCase(Case::wire.name, WireCoding<Case>::encode(c));
            },
            value);
    }
    static std::variant<Cases...> decode(const WireValue& value, const CodingPath& path, std::string_view typeName) {
        const OneKeyCase c = readOneKeyCase(value, path, typeName, names);
        using Reader = std::variant<Cases...> (*)(const ObjectReader&);
        static constexpr Reader readers[] = {
            [](const ObjectReader& payload) { return std::variant<Cases...>(readWireFields<Cases>(payload)); }...};
        return readers[c.index](c.payload);
    }
};

// An enumeration with String raw values is its raw string; any other string is data corruption.
template <class E, class FromRaw>
E readRawString(const WireValue& value, const CodingPath& path, std::string_view typeName, FromRaw fromRaw) {
    const auto* s = value.string();
    if (!s) throwTypeMismatch(path, typeName, value);
    if (std::optional<E> e = fromRaw(*s)) return *e;
    throwWireError(WireError::Case::dataCorrupted, path,
                   "Cannot initialize " + std::string(typeName) + " from invalid String value " + *s);
}

}  // namespace pinloom
