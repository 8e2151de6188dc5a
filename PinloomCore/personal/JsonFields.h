// Strict field readers for the JSON forms of personal records: a missing required key or a value
// of the wrong type fails with nlohmann-json's own errors, and optional keys may be absent or null.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pinloom::json_fields {

inline const nlohmann::json& required(const nlohmann::json& object, const char* key) { return object.at(key); }

inline const nlohmann::json* optional(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) throw nlohmann::json::type_error::create(302, "expected an object", &object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

inline std::string string(const nlohmann::json& value, const char* key) {
    if (!value.is_string())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a string", &value);
    return value.get<std::string>();
}

// A non-negative integer no larger than `maximum`.
inline uint64_t unsignedInteger(const nlohmann::json& value, const char* key, uint64_t maximum) {
    bool ok = value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
    if (!ok)
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be an unsigned integer",
                                                 &value);
    uint64_t result = value.get<uint64_t>();
    if (result > maximum)
        throw nlohmann::json::out_of_range::create(406, std::string("\"") + key + "\" is out of range", &value);
    return result;
}

inline double number(const nlohmann::json& value, const char* key) {
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a number", &value);
    return value.get<double>();
}

inline bool boolean(const nlohmann::json& value, const char* key) {
    if (!value.is_boolean())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a Boolean", &value);
    return value.get<bool>();
}

}  // namespace pinloom::json_fields
