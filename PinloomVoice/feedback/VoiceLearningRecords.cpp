/*
 * Converts a learning event to a JSON object with one case key and back again. Writing converts or
 * checks whatever can be refused before it touches the caller's value. Reading counts the case
 * keys first, then takes the payload through member for its type and through the voicejson readers
 * or the feedback decoder for its contents.
 */
#include "PinloomVoice/feedback/VoiceLearningRecords.h"

namespace pinloom {

using nlohmann::json;

namespace {

// Tells only boolean and string apart; any other requested type is treated as object, so a new
// kind needs a branch of its own. A missing key throws from at(). The result refers into `j` and
// must not outlive it.
const json& member(const json& j, const char* key, json::value_t type) {
    const json& value = j.at(key);
    const bool fits = type == json::value_t::boolean  ? value.is_boolean()
                      : type == json::value_t::string ? value.is_string()
                                                      : value.is_object();
    if (!fits) throw json::type_error::create(302, std::string("\"") + key + "\" has the wrong type", &value);
    return value;
}

std::string stringAt(const json& j, const char* key) {
    return member(j, key, json::value_t::string).get<std::string>();
}

void requireObject(const json& j) {
    if (!j.is_object()) throw json::type_error::create(302, "expected an object", &j);
}

}  // namespace

std::string displayName(VoiceLearnedTerm::Source source) {
    // Any source other than voiceUtterance gets the second label.
    return source == VoiceLearnedTerm::Source::voiceUtterance ? "语音提取" : "改错学习";
}

double VoiceLearningEvent::timestamp() const {
    if (const auto* review = std::get_if<Review>(&value)) return review->feedback.timestamp;
    if (const auto* utterance = std::get_if<Utterance>(&value)) return utterance->timestamp;
    return std::get<Correction>(value).timestamp;
}

void to_json(nlohmann::ordered_json& j, const VoiceLearningEvent& event) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (const auto* review = std::get_if<VoiceLearningEvent::Review>(&event.value)) {
        // The feedback is converted on its own line for the same reason that the times below are
        // checked first: its conversion may throw.
        const nlohmann::ordered_json body = review->feedback;
        out["review"] = nlohmann::ordered_json{{"_0", body}};
    } else if (const auto* utterance = std::get_if<VoiceLearningEvent::Utterance>(&event.value)) {
        // Checked before the object is built: a throw from inside a brace list would leak its parts.
        const double timestamp = voicejson::checkedFinite(utterance->timestamp);
        out["utterance"] = nlohmann::ordered_json{{"text", utterance->text}, {"timestamp", timestamp}};
    } else {
        const auto& correction = std::get<VoiceLearningEvent::Correction>(event.value);
        const double timestamp = voicejson::checkedFinite(correction.timestamp);
        out["correction"] = nlohmann::ordered_json{
            {"wrongText", correction.wrongText}, {"correctedText", correction.correctedText}, {"timestamp", timestamp}};
    }
    j = std::move(out);
}

void from_json(const json& j, VoiceLearningEvent& event) {
    // contains() is false for anything but an object, so without this check an array would be
    // reported as having the wrong number of keys.
    requireObject(j);
    // Only the three case names are counted. An unknown extra key is tolerated, while {} counts 0
    // and an object with both "review" and "correction" counts 2, and both are refused.
    int known = 0;
    for (const char* name : {"review", "utterance", "correction"}) known += j.contains(name) ? 1 : 0;
    if (known != 1) throw json::type_error::create(302, "Invalid number of keys found, expected one.", &j);
    if (j.contains("review")) {
        const json& payload = member(j, "review", json::value_t::object);
        // The payload is decoded completely before the assignment, here and in the other branches,
        // so a throw leaves `event` as it was.
        event.value = VoiceLearningEvent::Review{payload.at("_0").get<VoiceFeedback>()};
    } else if (j.contains("utterance")) {
        const json& payload = member(j, "utterance", json::value_t::object);
        event.value =
            VoiceLearningEvent::Utterance{stringAt(payload, "text"), voicejson::finiteNumber(payload, "timestamp")};
    } else {
        const json& payload = member(j, "correction", json::value_t::object);
        event.value = VoiceLearningEvent::Correction{stringAt(payload, "wrongText"), stringAt(payload, "correctedText"),
                                                     voicejson::finiteNumber(payload, "timestamp")};
    }
}

}  // namespace pinloom
