/*
 * Decides which texts may form a fix and turns fixes and reviews into JSON and back. Reading goes
 * through the voicejson helpers, which throw a JSON exception on a missing key or a wrong type
 * instead of filling in a default, so one bad value rejects the whole review. Writing uses
 * ordered_json, which keeps the keys in the order they are set. Decoding does not call isValid, so
 * a caller that needs proper words has to ask for it.
 */
#include "PinloomVoice/feedback/VoiceFeedback.h"

#include <unicode/uchar.h>

#include <cmath>
#include <limits>

#include "platform/Unicode.h"

namespace pinloom {

using nlohmann::json;

namespace {

bool isLetterScalar(char32_t c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
bool isNumberScalar(char32_t c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

}  // namespace

// Length is counted in user-perceived characters, and each is judged by its first scalar. "C++"
// and "GPT-4" pass; "3.5" fails on the dot, "42" for want of a letter and "A" as too short.
bool VoiceFix::isWord(std::string_view text) {
    const auto characters = unicode::graphemes(text);
    if (characters.size() < 2 || characters.size() > 24) return false;
    bool hasLetter = false;
    for (const auto& character : characters) {
        const char32_t first = unicode::firstScalar(character);
        const bool letter = isLetterScalar(first);
        hasLetter = hasLetter || letter;
        if (!letter && !isNumberScalar(first) && character != "-" && character != "+" && character != "#") return false;
    }
    return hasLetter;
}

bool VoiceFix::isValid() const { return original != replacement && isWord(original) && isWord(replacement); }

// JSON ------------------------------------------------------------------------------------------

namespace voicejson {

// JSON has no NaN or infinity, and the library writes them as null, which finiteNumber would then
// refuse to read back.
double checkedFinite(double value) {
    if (!std::isfinite(value)) throw json::other_error::create(599, "a time or count is not a finite number", nullptr);
    return value;
}

double finiteNumber(const json& j, const char* key) {
    const json& value = j.at(key);
    if (!value.is_number()) throw json::type_error::create(302, std::string("\"") + key + "\" is not a number", &value);
    return checkedFinite(value.get<double>());
}

// The parser stores non-negative integers as unsigned, so a value above the int64_t maximum would
// turn negative without the range check: 9223372036854775808 is refused. A float such as 3.0 is
// refused too.
int64_t integer(const json& j, const char* key) {
    const json& value = j.at(key);
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw json::type_error::create(302, std::string("\"") + key + "\" is out of range", &value);
        return value.get<int64_t>();
    }
    throw json::type_error::create(302, std::string("\"") + key + "\" is not a whole number", &value);
}

platform::Uuid uuid(const json& value) {
    if (!value.is_string()) throw json::type_error::create(302, "a UUID is not a string", &value);
    const auto parsed = platform::Uuid::parse(value.get_ref<const std::string&>());
    if (!parsed) throw json::type_error::create(302, "not a UUID", &value);
    return *parsed;
}

std::string stringAt(const json& j, const char* key) {
    const json& value = j.at(key);
    if (!value.is_string()) throw json::type_error::create(302, std::string("\"") + key + "\" is not a string", &value);
    return value.get<std::string>();
}

bool boolAt(const json& j, const char* key) {
    const json& value = j.at(key);
    if (!value.is_boolean())
        throw json::type_error::create(302, std::string("\"") + key + "\" is not a Boolean", &value);
    return value.get<bool>();
}

// Returns a reference into j, which has to outlive its use.
const json& arrayAt(const json& j, const char* key) {
    const json& value = j.at(key);
    if (!value.is_array()) throw json::type_error::create(302, std::string("\"") + key + "\" is not an array", &value);
    return value;
}

// Repeated entries collapse in the set, so the result can be smaller than the array.
VoiceFixSet fixSet(const json& j, const char* key) {
    VoiceFixSet result;
    for (const auto& item : arrayAt(j, key)) result.insert(item.get<VoiceFix>());
    return result;
}

// Starts from an explicit array so that an empty set is written as [] and not null, which arrayAt
// would reject.
nlohmann::ordered_json fixArray(const VoiceFixSet& fixes) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& fix : fixes) array.push_back(fix);
    return array;
}

void requireObject(const json& j) {
    if (!j.is_object()) throw json::type_error::create(302, "expected an object", &j);
}

}  // namespace voicejson

void to_json(nlohmann::ordered_json& j, const VoiceFix& fix) {
    j = nlohmann::ordered_json{{"original", fix.original}, {"replacement", fix.replacement}};
}

void from_json(const json& j, VoiceFix& fix) {
    voicejson::requireObject(j);
    fix.original = voicejson::stringAt(j, "original");
    fix.replacement = voicejson::stringAt(j, "replacement");
}

void to_json(nlohmann::ordered_json& j, const VoiceFeedback& feedback) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = feedback.id.string();
    out["timestamp"] = voicejson::checkedFinite(feedback.timestamp);
    out["fixes"] = voicejson::fixArray(feedback.fixes);
    out["rejected"] = voicejson::fixArray(feedback.rejected);
    out["approved"] = voicejson::fixArray(feedback.approved);
    j = std::move(out);
}

void from_json(const json& j, VoiceFeedback& feedback) {
    voicejson::requireObject(j);
    // Filled aside and moved over at the end, so a throw on any field leaves the caller's feedback
    // as it was.
    VoiceFeedback decoded;
    decoded.id = voicejson::uuid(j.at("id"));
    decoded.timestamp = voicejson::finiteNumber(j, "timestamp");
    decoded.fixes = voicejson::fixSet(j, "fixes");
    decoded.rejected = voicejson::fixSet(j, "rejected");
    decoded.approved = voicejson::fixSet(j, "approved");
    feedback = std::move(decoded);
}

}  // namespace pinloom
