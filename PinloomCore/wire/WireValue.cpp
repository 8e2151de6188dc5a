/*
 * Implements the value tree's operations: building an object from a list of members, changing and
 * searching it, comparing two objects, and reading a value's kind or number. Objects are flat
 * vectors searched linearly, and the code relies on unique keys: fromMembers and set keep them so,
 * while append leaves that to its caller. The numeric readers return nothing on a kind mismatch
 * instead of throwing.
 */
#include "PinloomCore/wire/WireValue.h"

#include <algorithm>
#include <cassert>

namespace pinloom {

WireObject WireObject::fromMembers(std::vector<WireMember> members) {
    WireObject object;
    if (members.size() <= 32) {
        // Records are small (a candidate has 18 fields): a pairwise check costs less than sorting.
        bool duplicates = false;
        for (size_t i = 0; i < members.size() && !duplicates; ++i)
            for (size_t j = i + 1; j < members.size() && !duplicates; ++j)
                duplicates = members[i].key == members[j].key;
        if (!duplicates) {
            object.members_ = std::move(members);
            return object;
        }
    }
    // Sorting an index keeps this linear-logarithmic even for large objects read from outside.
    std::vector<size_t> order(members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stability keeps equal keys in index order, so the last of each run is the latest member. For
    // a:1, b:2, a:3 the order is 0, 2, 1, entry 0 is dropped, and the result is b:2, a:3.
    std::stable_sort(order.begin(), order.end(),
                     [&members](size_t a, size_t b) { return members[a].key < members[b].key; });
    std::vector<bool> keep(members.size(), true);
    for (size_t i = 0; i + 1 < order.size(); ++i)
        if (members[order[i]].key == members[order[i + 1]].key) keep[order[i]] = false;

    object.members_.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i)
        if (keep[i]) object.members_.push_back(std::move(members[i]));
    return object;
}

// A replaced value keeps its member's old position, whereas fromMembers leaves the survivor at the
// later one.
void WireObject::set(std::string key, WireValue value) {
    for (auto& member : members_) {
        if (member.key == key) {
            member.value = std::move(value);
            return;
        }
    }
    members_.push_back({std::move(key), std::move(value)});
}

void WireObject::append(std::string key, WireValue value) {
    // Must run before key is moved from. A repeated key would leave find seeing only the first
    // member.
    assert(!find(key));
    members_.emplace_back(std::move(key), std::move(value));
}

// The pointer goes into members_, so adding a member may invalidate it.
const WireValue* WireObject::find(std::string_view key) const {
    for (const auto& member : members_)
        if (member.key == key) return &member.value;
    return nullptr;
}

std::vector<WireMember>::const_iterator WireObject::begin() const { return members_.begin(); }
std::vector<WireMember>::const_iterator WireObject::end() const { return members_.end(); }

bool WireObject::operator==(const WireObject& other) const {
    if (members_.size() != other.members_.size()) return false;
    auto sorted = [](const std::vector<WireMember>& members) {
        std::vector<const WireMember*> pointers;
        pointers.reserve(members.size());
        for (const auto& m : members) pointers.push_back(&m);
        // Unique keys make this order unambiguous, so equal objects line up index by index;
        // sorting pointers spares copying the members.
        std::sort(pointers.begin(), pointers.end(), [](auto* a, auto* b) { return a->key < b->key; });
        return pointers;
    };
    const auto mine = sorted(members_), theirs = sorted(other.members_);
    for (size_t i = 0; i < mine.size(); ++i)
        if (!(*mine[i] == *theirs[i])) return false;
    return true;
}

WireValue::Kind WireValue::kind() const {
    // The numbers follow the order of the alternatives in storage_, so the two must change
    // together; both integer forms report one kind.
    switch (storage_.index()) {
        case 0: return Kind::null;
        case 1: return Kind::boolean;
        case 2:
        case 3: return Kind::integer;
        case 4: return Kind::real;
        case 5: return Kind::string;
        case 6: return Kind::array;
        default: return Kind::object;
    }
}

std::string_view WireValue::kindName(Kind kind) {
    switch (kind) {
        case Kind::null: return "null";
        case Kind::boolean: return "boolean";
        case Kind::integer: return "integer";
        case Kind::real: return "real";
        case Kind::string: return "string";
        case Kind::array: return "array";
        case Kind::object: return "object";
    }
    return "";
}

std::optional<int64_t> WireValue::int64() const {
    if (const auto* i = std::get_if<int64_t>(&storage_)) return *i;
    return std::nullopt;
}

// Negative integers give nothing. 9223372036854775808, one above INT64_MAX, comes from the
// unsigned alternative, which int64 does not look at because nothing there fits it.
std::optional<uint64_t> WireValue::uint64() const {
    if (const auto* i = std::get_if<int64_t>(&storage_)) {
        if (*i >= 0) return uint64_t(*i);
        return std::nullopt;
    }
    if (const auto* u = std::get_if<uint64_t>(&storage_)) return *u;
    return std::nullopt;
}

std::optional<double> WireValue::number() const {
    if (const auto* d = std::get_if<double>(&storage_)) return *d;
    if (const auto* i = std::get_if<int64_t>(&storage_)) return double(*i);
    // Above 2^53 a double cannot hold every integer: 18446744073709551615 reads as
    // 18446744073709551616.
    if (const auto* u = std::get_if<uint64_t>(&storage_)) return double(*u);
    return std::nullopt;
}

}  // namespace pinloom
