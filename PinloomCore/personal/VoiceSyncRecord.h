// One voice-learning record as it travels between devices: a learned term, a correction rule, a
// manual hotword, or the marker that all learning was cleared, with the version stamp that decides
// between two copies of one item. Voice learning keeps its ledger of these; the dictionary sync
// carries each one whole as its own JSON, so both sides share the types here. Plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace pinloom {

// The version of one learned item: compared by epoch, then lifetime, then revision.
struct VoiceItemSync {
    double epoch = 0;  // the clear the item's last change followed
    int64_t lifetime = 0;  // generation
    int64_t revision = 0;  // changes within a generation that are not an added count
    double pinTime = 0;  // last pin or unpin; decides the pin between equal versions
    bool operator==(const VoiceItemSync&) const = default;
};

struct VoiceLearnedTerm {
    enum class Source { voiceUtterance, voiceCorrection };

    std::string text;
    std::optional<std::string> pinloomPinyin;
    Source source = Source::voiceUtterance;
    int64_t observations = 0;
    bool isPinned = false;
    bool isDeleted = false;
    bool promotedToUserDict = false;
    double firstSeenAt = 0;
    double lastSeenAt = 0;
    std::optional<VoiceItemSync> sync;  // absent until synchronisation stamps it

    // Not deleted, and pinned or confirmed by a correction.
    bool isPromoted() const;
    bool operator==(const VoiceLearnedTerm&) const = default;
};

struct VoiceCorrectionRule {
    std::string wrongText;
    std::string correctedText;
    int64_t confirmations = 0;
    bool isPinned = false;
    bool isDeleted = false;
    double lastConfirmedAt = 0;
    std::optional<VoiceItemSync> sync;

    // Pinned rules that are not deleted are applied automatically.
    bool isActive() const { return isPinned && !isDeleted; }
    bool operator==(const VoiceCorrectionRule&) const = default;
};

struct VoiceSyncRecord {
    struct Term {
        VoiceLearnedTerm value;
        bool operator==(const Term&) const = default;
    };
    struct Rule {
        VoiceCorrectionRule value;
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

    // This (local) record against `other` from the cloud, both under one key; `pending` is the
    // local count increment not yet uploaded. A greater version wins whole; between equal versions
    // counts meet at the remote count plus what is pending (never below the local one), flags and
    // times combine the same way on every device, and a deletion on either side stays.
    VoiceSyncRecord merged(const VoiceSyncRecord& other, int64_t pending) const;
};

// Keys in field order, optional fields only when present. A record is {"term": {"_0": …}},
// {"rule": {"_0": …}}, {"manual": {"text", "position"?, "modified"}} or {"clear": {"_0": time}}.
// Encoding throws nlohmann::json::exception for a time that is not finite. Decoding throws it for a
// missing or mistyped key, an unknown source, a number that is not finite or a count that is not a
// whole number; a record object without exactly one known case fails with "Invalid number of keys
// found, expected one.".
void to_json(nlohmann::ordered_json& j, const VoiceItemSync& sync);
void from_json(const nlohmann::json& j, VoiceItemSync& sync);
void to_json(nlohmann::ordered_json& j, const VoiceLearnedTerm& term);
void from_json(const nlohmann::json& j, VoiceLearnedTerm& term);
void to_json(nlohmann::ordered_json& j, const VoiceCorrectionRule& rule);
void from_json(const nlohmann::json& j, VoiceCorrectionRule& rule);
void to_json(nlohmann::ordered_json& j, const VoiceSyncRecord& record);
void from_json(const nlohmann::json& j, VoiceSyncRecord& record);

}  // namespace pinloom
