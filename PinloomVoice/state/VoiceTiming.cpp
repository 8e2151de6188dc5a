/*
 * Converts dictation timings to and from JSON through the to_json and from_json functions that
 * nlohmann::json finds by argument type. Optional measurements are left out when unset, and a
 * missing or null key reads back as unset; the remaining fields must be present with the right
 * type. Any mismatch throws, and the target keeps its old value.
 */
#include "PinloomVoice/state/VoiceTiming.h"

#include <nlohmann/json.hpp>

namespace pinloom {

namespace {

using nlohmann::json;

// Throws the library's own exception type, so a caller catching json::exception gets these
// failures together with the out_of_range that at throws for a missing key. The helpers rely on it
// not returning.
[[noreturn]] void wrongType(const json& value, const char* key, const char* type) {
    throw json::type_error::create(302, std::string("\"") + key + "\" must be " + type, &value);
}

const json& required(const json& object, const char* key) {
    if (!object.is_object()) wrongType(object, key, "inside an object");
    // Null is not treated as missing here; it is returned and then fails the caller's type check.
    return object.at(key);
}

const json* optionalField(const json& object, const char* key) {
    if (!object.is_object()) wrongType(object, key, "inside an object");
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::int64_t integer(const json& value, const char* key) {
    // The parser stores non-negative integers as unsigned, so the upper bound is checked before
    // the cast: 9223372036854775808 would otherwise turn negative. A number such as 3.0 is
    // floating point and is refused below.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            wrongType(value, key, "a 64-bit integer");
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer()) wrongType(value, key, "an integer");
    return value.get<std::int64_t>();
}

bool boolean(const json& value, const char* key) {
    if (!value.is_boolean()) wrongType(value, key, "a Boolean");
    return value.get<bool>();
}

void putOptional(json& j, const char* key, const std::optional<std::int64_t>& value) {
    if (value) j[key] = *value;
}

std::optional<std::int64_t> readOptional(const json& j, const char* key) {
    if (auto* v = optionalField(j, key)) return integer(*v, key);
    return std::nullopt;
}

}  // namespace

void to_json(json& j, const VoiceTiming::Refinement& r) {
    j = json{{"requests", r.requests},
             {"responseMS", r.responseMS},
             {"waitMS", r.waitMS},
             {"timedOut", r.timedOut},
             {"applied", r.applied}};
}

void from_json(const json& j, VoiceTiming::Refinement& r) {
    // Filled separately and moved into r at the end, so a throw halfway leaves r unchanged.
    VoiceTiming::Refinement decoded;
    decoded.requests = integer(required(j, "requests"), "requests");
    const json& responses = required(j, "responseMS");
    // Needed before the loop, because iterating over a lone number visits it once and 5 would pass
    // as [5].
    if (!responses.is_array()) wrongType(responses, "responseMS", "a list");
    for (const auto& value : responses) decoded.responseMS.push_back(integer(value, "responseMS"));
    decoded.waitMS = integer(required(j, "waitMS"), "waitMS");
    decoded.timedOut = boolean(required(j, "timedOut"), "timedOut");
    decoded.applied = boolean(required(j, "applied"), "applied");
    r = std::move(decoded);
}

void to_json(json& j, const VoiceTiming& t) {
    j = json::object();
    putOptional(j, "firstAudioMS", t.firstAudioMS);
    putOptional(j, "confirmedMS", t.confirmedMS);
    putOptional(j, "configReadyMS", t.configReadyMS);
    putOptional(j, "connectedMS", t.connectedMS);
    if (t.preheated) j["preheated"] = *t.preheated;
    putOptional(j, "readyMS", t.readyMS);
    putOptional(j, "firstTextMS", t.firstTextMS);
    putOptional(j, "finishMS", t.finishMS);
    putOptional(j, "insertionMS", t.insertionMS);
    if (t.refinement) j["refinement"] = *t.refinement;
    // These three are written unconditionally because from_json requires them.
    j["failed"] = t.failed;
    j["empty"] = t.empty;
    j["warm"] = t.warm;
}

void from_json(const json& j, VoiceTiming& t) {
    VoiceTiming decoded;
    decoded.firstAudioMS = readOptional(j, "firstAudioMS");
    decoded.confirmedMS = readOptional(j, "confirmedMS");
    decoded.configReadyMS = readOptional(j, "configReadyMS");
    decoded.connectedMS = readOptional(j, "connectedMS");
    if (auto* v = optionalField(j, "preheated")) decoded.preheated = boolean(*v, "preheated");
    decoded.readyMS = readOptional(j, "readyMS");
    decoded.firstTextMS = readOptional(j, "firstTextMS");
    decoded.finishMS = readOptional(j, "finishMS");
    decoded.insertionMS = readOptional(j, "insertionMS");
    // Runs the Refinement overload above; an incomplete refinement throws and so rejects the whole
    // timing.
    if (auto* v = optionalField(j, "refinement")) decoded.refinement = v->get<VoiceTiming::Refinement>();
    decoded.failed = boolean(required(j, "failed"), "failed");
    decoded.empty = boolean(required(j, "empty"), "empty");
    decoded.warm = boolean(required(j, "warm"), "warm");
    t = std::move(decoded);
}

}  // namespace pinloom
