// The value records of voice learning: a learned term, a correction rule, and the event that the
// dictation side queues for learning. The queue writes events, the correction applier and the
// history store read rules, and the settings window lists both.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include "PinloomVoice/learning/VoiceSyncState.h"
#include "PinloomVoice/review/VoiceReviewRecords.h"

namespace pinloom {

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

// "语音提取" or "改错学习".
std::string displayName(VoiceLearnedTerm::Source source);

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

// Keys in field order; "pinloomPinyin" and "sync" only when present. Decoding throws
// nlohmann::json::exception on a missing or mistyped key, an unknown source or a non-finite number;
// an event object without exactly one known case fails with "Invalid number of keys found,
// expected one.".
void to_json(nlohmann::ordered_json& j, const VoiceLearnedTerm& term);
void from_json(const nlohmann::json& j, VoiceLearnedTerm& term);
void to_json(nlohmann::ordered_json& j, const VoiceCorrectionRule& rule);
void from_json(const nlohmann::json& j, VoiceCorrectionRule& rule);
void to_json(nlohmann::ordered_json& j, const VoiceLearningEvent& event);
void from_json(const nlohmann::json& j, VoiceLearningEvent& event);

}  // namespace pinloom
