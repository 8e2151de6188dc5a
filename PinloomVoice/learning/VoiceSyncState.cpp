/*
 * Converts one upload and the whole synchronisation state to and from JSON. Writing builds an
 * ordered object, so members appear in the order they are added, and the state embeds its flight
 * through the upload's own conversion. Reading is strict about types and required members: it
 * decodes into a local value and moves that to the caller only at the end, so input that throws
 * leaves the caller's value as it was.
 */
#include "PinloomVoice/learning/VoiceSyncState.h"

#include "PinloomVoice/feedback/VoiceFeedback.h"

namespace pinloom {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

ordered_json recordJson(const VoiceSyncRecord& record) { return record; }

VoiceSyncRecord recordFrom(const json& j) { return j.get<VoiceSyncRecord>(); }

// Each value is wrapped in a one-member object because voicejson::integer takes an object and a
// member name: for {"a": 3} it is handed {"v": 3}.
std::map<std::string, int64_t> countMap(const json& j) {
    if (!j.is_object()) throw json::type_error::create(302, "expected an object of counts", &j);
    std::map<std::string, int64_t> result;
    for (const auto& [key, value] : j.items()) {
        json holder = {{"v", value}};
        result[key] = voicejson::integer(holder, "v");
    }
    return result;
}

}  // namespace

void to_json(ordered_json& j, const VoiceUpload& upload) {
    ordered_json records = ordered_json::array();
    for (const auto& record : upload.records) records.push_back(recordJson(record));
    j = ordered_json{{"id", upload.id.string()},
                     {"records", std::move(records)},
                     {"deltas", voicejson::objectOfDistinctKeys(upload.deltas)}};
}

void from_json(const json& j, VoiceUpload& upload) {
    // at() throws when "records" is absent. The check has to come first, because operator[] on a
    // const json with a missing key is undefined behaviour.
    if (!j.is_object() || !j.at("records").is_array())
        throw json::type_error::create(302, "an upload is not an object", &j);
    VoiceUpload decoded;
    decoded.id = voicejson::uuid(j.at("id"));
    for (const auto& record : j["records"]) decoded.records.push_back(recordFrom(record));
    decoded.deltas = countMap(j.at("deltas"));
    upload = std::move(decoded);
}

void to_json(ordered_json& j, const VoiceSyncState& state) {
    // Built aside: a throw part-way must not leave a half-made object in the caller's value.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Empty optionals are left out; from_json reads an absent member and a null alike as empty.
    if (state.account) out["account"] = *state.account;
    out["needsFullPull"] = state.needsFullPull;
    out["pending"] = voicejson::objectOfDistinctKeys(state.pending);
    if (state.flight) out["flight"] = *state.flight;
    ordered_json receipts = ordered_json::array();
    for (const auto& id : state.receipts) receipts.push_back(id.string());
    out["receipts"] = std::move(receipts);
    out["epoch"] = voicejson::checkedFinite(state.epoch);
    out["manual"] = voicejson::objectOfDistinctKeys(state.manual);
    if (state.deferredManualBase) out["deferredManualBase"] = *state.deferredManualBase;
    j = std::move(out);
}

void from_json(const json& j, VoiceSyncState& state) {
    if (!j.is_object()) throw json::type_error::create(302, "the sync state is not an object", &j);
    VoiceSyncState decoded;
    if (j.contains("account") && !j["account"].is_null()) decoded.account = j["account"].get<std::string>();
    // A missing "needsFullPull" throws from at() instead of falling back to the field's default of
    // true.
    if (!j.at("needsFullPull").is_boolean())
        throw json::type_error::create(302, "\"needsFullPull\" is not a Boolean", &j);
    decoded.needsFullPull = j["needsFullPull"].get<bool>();
    decoded.pending = countMap(j.at("pending"));
    if (j.contains("flight") && !j["flight"].is_null()) decoded.flight = j["flight"].get<VoiceUpload>();
    if (!j.at("receipts").is_array()) throw json::type_error::create(302, "\"receipts\" is not an array", &j);
    for (const auto& id : j["receipts"]) decoded.receipts.insert(voicejson::uuid(id));
    decoded.epoch = voicejson::finiteNumber(j, "epoch");
    if (!j.at("manual").is_object()) throw json::type_error::create(302, "\"manual\" is not an object", &j);
    for (const auto& [key, record] : j["manual"].items()) decoded.manual.emplace(key, recordFrom(record));
    // An empty array differs from an absent member: it yields a list that is present but empty,
    // and hasPending() is then true.
    if (j.contains("deferredManualBase") && !j["deferredManualBase"].is_null())
        decoded.deferredManualBase = j["deferredManualBase"].get<std::vector<std::string>>();
    state = std::move(decoded);
}

}  // namespace pinloom
