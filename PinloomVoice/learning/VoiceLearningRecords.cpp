/*
 * Converts terms, rules and learning events to and from JSON, and decides when a term counts as
 * promoted. Writers build an object aside and move it out at the end; readers fill a fresh value
 * and assign it once every field has passed, so a failure leaves the target unchanged. Small
 * helpers check presence and type, and report problems as nlohmann::json exceptions, which the
 * ledger's own decoder lets through to its caller. Optional fields are left out when empty and
 * read back as empty when missing or null.
 */
#include "PinloomVoice/learning/VoiceLearningRecords.h"

namespace pinloom {

using nlohmann::json;

namespace {

// A missing key throws from at(), a wrong type throws error 302. Any requested type other than
// boolean or string is tested as an object, so numbers must not be read through this helper.
const json& member(const json& j, const char* key, json::value_t type) {
    const json& value = j.at(key);
    const bool fits = type == json::value_t::boolean ? value.is_boolean()
                      : type == json::value_t::string ? value.is_string()
                                                      : value.is_object();
    if (!fits) throw json::type_error::create(302, std::string("\"") + key + "\" has the wrong type", &value);
    return value;
}

std::string stringAt(const json& j, const char* key) { return member(j, key, json::value_t::string).get<std::string>(); }
bool boolAt(const json& j, const char* key) { return member(j, key, json::value_t::boolean).get<bool>(); }

void requireObject(const json& j) {
    if (!j.is_object()) throw json::type_error::create(302, "expected an object", &j);
}

// Missing and null both mean an item that has no stamp yet; any other value that is not an object
// throws. contains() goes first because operator[] on a const json must not be used with an absent
// key.
std::optional<VoiceItemSync> optionalSync(const json& j) {
    if (!j.contains("sync") || j["sync"].is_null()) return std::nullopt;
    return member(j, "sync", json::value_t::object).get<VoiceItemSync>();
}

}  // namespace

// Deletion outweighs a pin. A term from utterances needs a pin however often it was seen: 50
// observations do not promote it, while a single one does for a term from corrections.
bool VoiceLearnedTerm::isPromoted() const {
    if (isDeleted) return false;
    return isPinned || (observations > 0 && source == Source::voiceCorrection);
}

// A Chinese label for display, not the name stored in JSON. Any source other than voiceUtterance
// gets the second label.
std::string displayName(VoiceLearnedTerm::Source source) {
    return source == VoiceLearnedTerm::Source::voiceUtterance ? "语音提取" : "改错学习";
}

// A review's time is that of its feedback, the same value the ledger compares with the stored
// version. std::get throws for any other kind, so a new kind of event needs its own branch here.
double VoiceLearningEvent::timestamp() const {
    if (const auto* review = std::get_if<Review>(&value)) return review->feedback.timestamp;
    if (const auto* utterance = std::get_if<Utterance>(&value)) return utterance->timestamp;
    return std::get<Correction>(value).timestamp;
}

void to_json(nlohmann::ordered_json& j, const VoiceLearnedTerm& term) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["text"] = term.text;
    // Left out rather than written as null, which the reader would accept as well.
    if (term.pinloomPinyin) out["pinloomPinyin"] = *term.pinloomPinyin;
    out["source"] = term.source == VoiceLearnedTerm::Source::voiceUtterance ? "voiceUtterance" : "voiceCorrection";
    out["observations"] = term.observations;
    out["isPinned"] = term.isPinned;
    out["isDeleted"] = term.isDeleted;
    out["promotedToUserDict"] = term.promotedToUserDict;
    out["firstSeenAt"] = voicejson::checkedFinite(term.firstSeenAt);
    out["lastSeenAt"] = voicejson::checkedFinite(term.lastSeenAt);
    if (term.sync) out["sync"] = *term.sync;
    j = std::move(out);
}

void from_json(const json& j, VoiceLearnedTerm& term) {
    requireObject(j);
    VoiceLearnedTerm decoded;
    decoded.text = stringAt(j, "text");
    if (j.contains("pinloomPinyin") && !j["pinloomPinyin"].is_null()) decoded.pinloomPinyin = stringAt(j, "pinloomPinyin");
    // The source names must match those written by to_json. An unknown name throws instead of
    // falling back to a default, because the source affects promotion.
    const std::string source = stringAt(j, "source");
    if (source == "voiceUtterance") decoded.source = VoiceLearnedTerm::Source::voiceUtterance;
    else if (source == "voiceCorrection") decoded.source = VoiceLearnedTerm::Source::voiceCorrection;
    else throw json::type_error::create(302, "unknown term source \"" + source + "\"", &j);
    decoded.observations = voicejson::integer(j, "observations");
    decoded.isPinned = boolAt(j, "isPinned");
    decoded.isDeleted = boolAt(j, "isDeleted");
    decoded.promotedToUserDict = boolAt(j, "promotedToUserDict");
    decoded.firstSeenAt = voicejson::finiteNumber(j, "firstSeenAt");
    decoded.lastSeenAt = voicejson::finiteNumber(j, "lastSeenAt");
    decoded.sync = optionalSync(j);
    // Assigned last, so an error in any field above leaves the caller's term untouched.
    term = std::move(decoded);
}

void to_json(nlohmann::ordered_json& j, const VoiceCorrectionRule& rule) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["wrongText"] = rule.wrongText;
    out["correctedText"] = rule.correctedText;
    out["confirmations"] = rule.confirmations;
    out["isPinned"] = rule.isPinned;
    out["isDeleted"] = rule.isDeleted;
    out["lastConfirmedAt"] = voicejson::checkedFinite(rule.lastConfirmedAt);
    if (rule.sync) out["sync"] = *rule.sync;
    j = std::move(out);
}

void from_json(const json& j, VoiceCorrectionRule& rule) {
    requireObject(j);
    VoiceCorrectionRule decoded;
    decoded.wrongText = stringAt(j, "wrongText");
    decoded.correctedText = stringAt(j, "correctedText");
    decoded.confirmations = voicejson::integer(j, "confirmations");
    decoded.isPinned = boolAt(j, "isPinned");
    decoded.isDeleted = boolAt(j, "isDeleted");
    decoded.lastConfirmedAt = voicejson::finiteNumber(j, "lastConfirmedAt");
    // A rule read without a stamp stays unstamped here; stamping is the ledger's task.
    decoded.sync = optionalSync(j);
    rule = std::move(decoded);
}

void to_json(nlohmann::ordered_json& j, const VoiceLearningEvent& event) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (const auto* review = std::get_if<VoiceLearningEvent::Review>(&event.value)) {
        // Converted on its own line, so a throw from the feedback's conversion happens before the
        // brace list below is built.
        const nlohmann::ordered_json body = review->feedback;
        // The single key of the outer object names the kind of event, and a review nests its
        // feedback one level deeper: {"review": {"_0": {...}}}.
        out["review"] = nlohmann::ordered_json{{"_0", body}};
    } else if (const auto* utterance = std::get_if<VoiceLearningEvent::Utterance>(&event.value)) {
        // Checked before the object is built: a throw from inside a brace list would leak its parts.
        const double timestamp = voicejson::checkedFinite(utterance->timestamp);
        out["utterance"] = nlohmann::ordered_json{{"text", utterance->text}, {"timestamp", timestamp}};
    } else {
        const auto& correction = std::get<VoiceLearningEvent::Correction>(event.value);
        const double timestamp = voicejson::checkedFinite(correction.timestamp);
        out["correction"] = nlohmann::ordered_json{{"wrongText", correction.wrongText},
                               {"correctedText", correction.correctedText},
                               {"timestamp", timestamp}};
    }
    j = std::move(out);
}

void from_json(const json& j, VoiceLearningEvent& event) {
    requireObject(j);
    int known = 0;
    // Counts the known names alone, so unrelated extra keys are tolerated. {"utterance": …,
    // "note": …} gives 1 and passes; "review" together with "correction" gives 2 and throws, as
    // does an object with none of the three.
    for (const char* name : {"review", "utterance", "correction"}) known += j.contains(name) ? 1 : 0;
    if (known != 1) throw json::type_error::create(302, "Invalid number of keys found, expected one.", &j);
    if (j.contains("review")) {
        const json& payload = member(j, "review", json::value_t::object);
        // The payload is decoded in full before event.value is assigned, so a bad one leaves the
        // event as it was; the other two branches work the same way.
        event.value = VoiceLearningEvent::Review{payload.at("_0").get<VoiceFeedback>()};
    } else if (j.contains("utterance")) {
        const json& payload = member(j, "utterance", json::value_t::object);
        event.value = VoiceLearningEvent::Utterance{stringAt(payload, "text"), voicejson::finiteNumber(payload, "timestamp")};
    } else {
        const json& payload = member(j, "correction", json::value_t::object);
        event.value = VoiceLearningEvent::Correction{stringAt(payload, "wrongText"), stringAt(payload, "correctedText"),
                                                     voicejson::finiteNumber(payload, "timestamp")};
    }
}

}  // namespace pinloom
