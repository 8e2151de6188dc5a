// What a checked dictation teaches voice learning: one correction (a fix) and the complete feedback
// of one review, with their JSON forms and the readers every voice record shares. The history store
// makes the feedback, the learning queue carries it and the learning ledger applies it.
#pragma once
#include "platform/Uuid.h"
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pinloom {

// One correction, from the text as recognised to the text that replaces it.
struct VoiceFix {
    std::string original;
    std::string replacement;

    // The two texts differ and both are words.
    bool isValid() const;
    // 2 to 24 characters, at least one letter, and only letters, numbers, "-", "+" and "#".
    static bool isWord(std::string_view text);

    bool operator==(const VoiceFix&) const = default;
    auto operator<=>(const VoiceFix&) const = default;
};

using VoiceFixSet = std::set<VoiceFix>;

// What one review teaches: the complete state of that review, not a delta.
struct VoiceFeedback {
    platform::Uuid id;
    double timestamp = 0;
    VoiceFixSet fixes;
    VoiceFixSet rejected;
    VoiceFixSet approved;

    bool operator==(const VoiceFeedback&) const = default;
};

// Keys in field order; optional keys are written only when present. Decoding has no defaults and
// throws nlohmann::json::exception on a missing or mistyped key, a bad UUID or a number that is
// not finite.
void to_json(nlohmann::ordered_json& j, const VoiceFix& fix);
void from_json(const nlohmann::json& j, VoiceFix& fix);
void to_json(nlohmann::ordered_json& j, const VoiceFeedback& feedback);
void from_json(const nlohmann::json& j, VoiceFeedback& feedback);

namespace voicejson {
// Shared readers for the voice records: a finite number, a UUID in string form, a whole number.
double finiteNumber(const nlohmann::json& j, const char* key);
platform::Uuid uuid(const nlohmann::json& value);
int64_t integer(const nlohmann::json& j, const char* key);
// A string, a Boolean or an array under `key`, and an object itself; each throws when it is not one.
std::string stringAt(const nlohmann::json& j, const char* key);
bool boolAt(const nlohmann::json& j, const char* key);
const nlohmann::json& arrayAt(const nlohmann::json& j, const char* key);
void requireObject(const nlohmann::json& j);
// A set of fixes under `key`, and a set written as an array in its order.
VoiceFixSet fixSet(const nlohmann::json& j, const char* key);
nlohmann::ordered_json fixArray(const VoiceFixSet& fixes);
// Throws when `value` is not finite, so no stored file ever holds null for a time.
double checkedFinite(double value);
// Builds an object from members whose keys are already unique (taken from a map): each is appended
// as it comes, where indexing would search the members so far and make a large object quadratic.
template <typename Map>
nlohmann::ordered_json objectOfDistinctKeys(const Map& members) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    auto& list = static_cast<std::vector<std::pair<const std::string, nlohmann::ordered_json>>&>(
        object.get_ref<nlohmann::ordered_json::object_t&>());
    list.reserve(members.size());
    for (const auto& [key, value] : members) list.emplace_back(key, nlohmann::ordered_json(value));
    return object;
}
}  // namespace voicejson

}  // namespace pinloom
