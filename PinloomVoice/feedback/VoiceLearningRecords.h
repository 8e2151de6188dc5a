// The value records of voice learning: the learned term and the correction rule (shared with the
// sync records), and the event that the dictation side queues for learning. The queue writes
// events, the correction applier and the history store read rules, and the settings window lists
// both.
#pragma once
#include "PinloomCore/personal/VoiceSyncRecord.h"
#include "PinloomVoice/feedback/VoiceFeedback.h"
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace pinloom {

// "语音提取" or "改错学习".
std::string displayName(VoiceLearnedTerm::Source source);

// What the dictation side hands to learning.
struct VoiceLearningEvent {
    struct Review {
        VoiceFeedback feedback;
        bool operator==(const Review&) const = default;
    };
    struct Utterance {
        std::string text;
        double timestamp = 0;
        bool operator==(const Utterance&) const = default;
    };
    struct Correction {
        std::string wrongText;
        std::string correctedText;
        double timestamp = 0;
        bool operator==(const Correction&) const = default;
    };

    std::variant<Review, Utterance, Correction> value;

    // The feedback's time for a review, the event's own otherwise.
    double timestamp() const;
    bool operator==(const VoiceLearningEvent&) const = default;
};

// The term and the rule are shared with the dictionary sync (PinloomCore/personal/VoiceSyncRecord.h).
// An event is {"review": {"_0": feedback}}, {"utterance": {...}} or {"correction": {...}}; decoding
// throws nlohmann::json::exception on a missing or mistyped key or a non-finite number, and an
// event object without exactly one known case fails with "Invalid number of keys found, expected
// one.".
void to_json(nlohmann::ordered_json& j, const VoiceLearningEvent& event);
void from_json(const nlohmann::json& j, VoiceLearningEvent& event);

}  // namespace pinloom
