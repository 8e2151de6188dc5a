// The keyed value tree that records are encoded into before a codec turns it into bytes (JSON, or a
// binary or XML property list) and that a codec's reader produces. Objects keep their keys in insertion
// order so writers emit fields in declaration order; equality ignores key order.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pinloom {

class WireValue;
using WireArray = std::vector<WireValue>;
struct WireMember;

class WireObject {
public:
    WireObject() = default;
    // Later members replace earlier members with the same key.
    static WireObject fromMembers(std::vector<WireMember> members);

    // Adds the key, or replaces its value when it is already present.
    void set(std::string key, WireValue value);
    // Adds a member whose key the caller knows is not present yet (a record's field, a map's key),
    // without looking for it; debug builds check.
    void append(std::string key, WireValue value);
    const WireValue* find(std::string_view key) const;
    // Room for `count` members, so that adding them allocates once.
    void reserve(size_t count) { members_.reserve(count); }

    size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    std::vector<WireMember>::const_iterator begin() const;
    std::vector<WireMember>::const_iterator end() const;

    bool operator==(const WireObject& other) const;

private:
    std::vector<WireMember> members_;
};

class WireValue {
public:
    enum class Kind { null, boolean, integer, real, string, array, object };

    WireValue() = default;  // null
    WireValue(std::nullptr_t) : storage_(std::monostate{}) {}
    WireValue(bool b) : storage_(b) {}
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) WireValue(I i) {
        if constexpr (std::is_unsigned_v<I>) {
            if (uint64_t(i) > uint64_t(INT64_MAX)) {
                storage_ = uint64_t(i);
                return;
            }
        }
        storage_ = int64_t(i);
    }
    WireValue(double d) : storage_(d) {}
    WireValue(std::string s) : storage_(std::move(s)) {}
    WireValue(std::string_view s) : storage_(std::string(s)) {}
    WireValue(const char* s) : storage_(std::string(s)) {}
    WireValue(WireArray a) : storage_(std::move(a)) {}
    WireValue(WireObject o) : storage_(std::move(o)) {}

    Kind kind() const;
    // The name of the kind ("integer", "object"), for error messages.
    static std::string_view kindName(Kind kind);

    bool isNull() const { return kind() == Kind::null; }
    const bool* boolean() const { return std::get_if<bool>(&storage_); }
    // An integer that fits the type; nothing for other kinds and out-of-range integers.
    std::optional<int64_t> int64() const;
    std::optional<uint64_t> uint64() const;
    // A real, or an integer as a double.
    std::optional<double> number() const;
    const double* real() const { return std::get_if<double>(&storage_); }
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const WireArray* array() const { return std::get_if<WireArray>(&storage_); }
    const WireObject* object() const { return std::get_if<WireObject>(&storage_); }
    WireArray* array() { return std::get_if<WireArray>(&storage_); }
    WireObject* object() { return std::get_if<WireObject>(&storage_); }

    bool operator==(const WireValue&) const = default;

private:
    // An unsigned alternative holds only values above INT64_MAX, so every integer has one form.
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, WireArray, WireObject> storage_;
};

struct WireMember {
    std::string key;
    WireValue value;
    bool operator==(const WireMember&) const = default;
};

// Bounds that a reader of outside input enforces before it builds a tree.
struct WireLimits {
    size_t maxBytes = 64u << 20;
    size_t maxDepth = 64;  // nested arrays and objects
    size_t maxNodes = 1'000'000;  // values of every kind, shared values counted at every use
};

}  // namespace pinloom
