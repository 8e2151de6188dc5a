// One voice-learning record as it travels between devices: a learned term, a correction rule, a
// manual hotword, or the marker that all learning was cleared. The sync records carry it whole, as
// its own JSON; voice learning owns what a term or a rule holds, so their payloads are kept here as
// the JSON objects they are (a term must name its "text", a rule its "wrongText").
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace pinloom {

struct VoiceSyncRecord {
    struct Term {
        nlohmann::json value;  // the learned term's JSON object
        bool operator==(const Term&) const = default;
    };
    struct Rule {
        nlohmann::json value;  // the correction rule's JSON object
        bool operator==(const Rule&) const = default;
    };
    struct Manual {
        std::string text;
        std::optional<int64_t> position;  // place in the manual list; none once removed
        double modified = 0;
        bool operator==(const Manual&) const = default;
    };
    struct Clear {
        double time = 0;
        bool operator==(const Clear&) const = default;
    };

    std::variant<Term, Rule, Manual, Clear> value;
    bool operator==(const VoiceSyncRecord&) const = default;

    // "t:" + the term's text, "r:" + the rule's wrong text, "m:" + the hotword, or "clear".
    std::string key() const;
};

// {"term": {"_0": …}}, {"rule": {"_0": …}}, {"manual": {"text", "position"?, "modified"}} or
// {"clear": {"_0": time}}. Reading throws nlohmann::json exceptions; an object with no known case or
// several fails with "Invalid number of keys found, expected one.".
void to_json(nlohmann::json& j, const VoiceSyncRecord& record);
void from_json(const nlohmann::json& j, VoiceSyncRecord& record);

}  // namespace pinloom
