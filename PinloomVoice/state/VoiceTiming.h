// The latencies and outcomes of one dictation, in whole milliseconds. The dictation session fills
// it, the refinement hands over its own figures, the recovery marks a dictation it could not insert,
// and the dictation history stores it as JSON with each review.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace pinloom {

struct VoiceTiming {
    struct Refinement {
        std::int64_t requests = 0;
        std::vector<std::int64_t> responseMS;  // one per answered request, in order
        std::int64_t waitMS = 0;
        bool timedOut = false;
        bool applied = false;
        bool operator==(const Refinement&) const = default;
    };

    std::optional<std::int64_t> firstAudioMS;
    std::optional<std::int64_t> confirmedMS;
    std::optional<std::int64_t> configReadyMS;
    std::optional<std::int64_t> connectedMS;
    std::optional<bool> preheated;
    std::optional<std::int64_t> readyMS;
    std::optional<std::int64_t> firstTextMS;
    std::optional<std::int64_t> finishMS;
    std::optional<std::int64_t> insertionMS;
    std::optional<Refinement> refinement;
    bool failed = false;
    bool empty = false;
    bool warm = false;
    bool operator==(const VoiceTiming&) const = default;
};

// Absent fields are left out; failed, empty and warm are always written. Decoding needs those three
// and all five refinement fields, and whole numbers where the record has integers; it throws
// nlohmann::json::exception otherwise.
void to_json(nlohmann::json& j, const VoiceTiming::Refinement& refinement);
void from_json(const nlohmann::json& j, VoiceTiming::Refinement& refinement);
void to_json(nlohmann::json& j, const VoiceTiming& timing);
void from_json(const nlohmann::json& j, VoiceTiming& timing);

}  // namespace pinloom
