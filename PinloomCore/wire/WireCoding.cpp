#include "PinloomCore/wire/WireCoding.h"

namespace pinloom {

std::vector<std::string> CodingPath::components() const {
    std::vector<std::string> reversed;
    for (const CodingPath* p = this; p && p->parent_; p = p->parent_)
        reversed.push_back(p->isIndex_ ? "Index " + std::to_string(p->index_) : std::string(p->key_));
    return {reversed.rbegin(), reversed.rend()};
}

void throwWireError(WireError::Case errorCase, const CodingPath& path, std::string description, std::string typeName) {
    throw WireError(errorCase, path.components(), std::move(description), std::move(typeName));
}

void throwTypeMismatch(const CodingPath& path, std::string_view typeName, const WireValue& found) {
    throwWireError(WireError::Case::typeMismatch, path,
                   "Expected to decode " + std::string(typeName) + " but found " +
                       std::string(WireValue::kindName(found.kind())) + " instead.",
                   std::string(typeName));
}

const WireArray& wireArray(const WireValue& v, const CodingPath& path) {
    if (const auto* array = v.array()) return *array;
    throwTypeMismatch(path, "Array", v);
}

const WireObject& wireObject(const WireValue& v, const CodingPath& path) {
    if (const auto* object = v.object()) return *object;
    throwTypeMismatch(path, "Dictionary", v);
}

std::optional<int64_t> parseDecimalKey(std::string_view key) {
    bool negative = false;
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
        negative = key[0] == '-';
        key.remove_prefix(1);
    }
    if (key.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), magnitude);
    if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
    if (negative) {
        if (magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    }
    if (magnitude > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(magnitude);
}

WireValue oneKeyCase(std::string_view caseName, WireValue payload) {
    WireObject object;
    object.set(std::string(caseName), std::move(payload));
    return object;
}

OneKeyCase readOneKeyCase(const WireValue& value, const CodingPath& path, std::string_view typeName,
                          std::span<const std::string_view> caseNames) {
    const auto* object = value.object();
    if (!object) throwTypeMismatch(path, typeName, value);
    std::optional<size_t> found;
    const WireValue* payload = nullptr;
    size_t matches = 0;
    for (const auto& member : *object) {
        for (size_t i = 0; i < caseNames.size(); ++i) {
            if (member.key == caseNames[i]) {
                ++matches;
                found = i;
                payload = &member.value;
            }
        }
    }
    if (matches != 1)
        throwWireError(WireError::Case::typeMismatch, path, "Invalid number of keys found, expected one.",
                       std::string(typeName));
    return OneKeyCase{*found, ObjectReader(*payload, path.key(caseNames[*found]))};
}

}  // namespace pinloom
