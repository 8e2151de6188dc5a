#include "PinloomCore/personal/VoiceSyncRecord.h"

namespace pinloom {

namespace {

const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    if (!object.is_object() || !object.contains(name) || object[name].is_null())
        throw nlohmann::json::out_of_range::create(403, std::string("key '") + name + "' not found", &object);
    return object[name];
}

std::string textMember(const nlohmann::json& object, const char* name) {
    const auto& value = member(object, name);
    if (!value.is_string()) throw nlohmann::json::type_error::create(302, std::string(name) + " must be a string", &value);
    return value.get<std::string>();
}

double numberMember(const nlohmann::json& object, const char* name) {
    const auto& value = member(object, name);
    if (!value.is_number()) throw nlohmann::json::type_error::create(302, std::string(name) + " must be a number", &value);
    return value.get<double>();
}

}  // namespace

std::string VoiceSyncRecord::key() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Term>) return "t:" + textMember(v.value, "text");
            else if constexpr (std::is_same_v<T, Rule>) return "r:" + textMember(v.value, "wrongText");
            else if constexpr (std::is_same_v<T, Manual>) return "m:" + v.text;
            else return "clear";
        },
        value);
}

void to_json(nlohmann::json& j, const VoiceSyncRecord& record) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, VoiceSyncRecord::Term>) j = {{"term", {{"_0", v.value}}}};
            else if constexpr (std::is_same_v<T, VoiceSyncRecord::Rule>) j = {{"rule", {{"_0", v.value}}}};
            else if constexpr (std::is_same_v<T, VoiceSyncRecord::Manual>) {
                nlohmann::json body = {{"text", v.text}, {"modified", v.modified}};
                if (v.position) body["position"] = *v.position;
                j = {{"manual", body}};
            } else {
                j = {{"clear", {{"_0", v.time}}}};
            }
        },
        record.value);
}

void from_json(const nlohmann::json& j, VoiceSyncRecord& record) {
    int cases = 0;
    if (j.is_object())
        for (const char* name : {"term", "rule", "manual", "clear"}) cases += j.contains(name) ? 1 : 0;
    if (cases != 1) throw nlohmann::json::type_error::create(302, "Invalid number of keys found, expected one.", &j);
    if (j.contains("term")) {
        const auto& body = member(j["term"], "_0");
        textMember(body, "text");
        record.value = VoiceSyncRecord::Term{body};
    } else if (j.contains("rule")) {
        const auto& body = member(j["rule"], "_0");
        textMember(body, "wrongText");
        record.value = VoiceSyncRecord::Rule{body};
    } else if (j.contains("manual")) {
        const auto& body = j["manual"];
        VoiceSyncRecord::Manual manual;
        manual.text = textMember(body, "text");
        manual.modified = numberMember(body, "modified");
        if (body.contains("position") && !body["position"].is_null()) {
            if (!body["position"].is_number_integer())
                throw nlohmann::json::type_error::create(302, "position must be an integer", &body);
            manual.position = body["position"].get<int64_t>();
        }
        record.value = std::move(manual);
    } else {
        const auto& body = j["clear"];
        if (body.is_number()) throw nlohmann::json::type_error::create(302, "clear must be an object", &body);
        record.value = VoiceSyncRecord::Clear{numberMember(body, "_0")};
    }
}

}  // namespace pinloom
