// One finished dictation while the user checks it word by word (what that check teaches voice learning
// is in PinloomVoice/feedback/). The dictation session builds the review, the review editor and the
// history page change its pieces, and the history store keeps it as JSON and turns it into a
// learning feedback.
#pragma once
#include "PinloomVoice/feedback/VoiceFeedback.h"
#include "PinloomVoice/state/VoiceTiming.h"
#include "platform/Uuid.h"
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

struct VoiceReview {
    // One token of the reviewed text.
    struct Piece {
        std::string original;
        std::string text;
        bool remember = false;

        bool changed() const { return text != original; }
        VoiceFix fix() const { return {original, text}; }
        bool operator==(const Piece&) const = default;
    };

    platform::Uuid id;
    double created = 0;
    std::optional<std::string> verbatim;
    std::string transcript;
    std::string displayed;
    std::vector<VoiceFix> applied;
    std::optional<VoiceTiming> timing;
    std::optional<double> stopUptime;
    std::vector<Piece> pieces;
    VoiceFixSet approvals;

    VoiceReview() = default;
    // A new review with a random id, no timing, no pieces and no approvals; not tokenized.
    VoiceReview(std::string transcript, std::string displayed, std::optional<std::string> verbatim,
                std::vector<VoiceFix> applied, double created);

    // The current text: the pieces joined, or the displayed text before tokenizing.
    std::string text() const;
    // How many pieces the user changed.
    int64_t edits() const;
    // The changes the user asked to learn, where both sides are words.
    VoiceFixSet remembered() const;
    // The automatic corrections that the user undid.
    VoiceFixSet rejected() const;

    // Cuts `displayed` into pieces once (nothing happens when there are pieces already): known words
    // and the applied replacements stay whole, a stretch that sounds like a known reading (the values
    // of `readings`, double-pinyin codes) becomes one piece, and lone Han characters pair up.
    void tokenize(const std::vector<std::string>& known);
    void tokenize(const std::vector<std::string>& known, const std::map<std::string, std::string>& readings);

    // Edits of the pieces; an index outside them changes nothing.
    void replace(size_t index, const std::string& text, bool remember);
    void split(size_t index);
    void joinNext(size_t index);

    bool operator==(const VoiceReview&) const = default;
};

// Keys in field order; optional keys are written only when present. Decoding has no defaults and
// throws nlohmann::json::exception on a missing or mistyped key, a bad UUID or a number that is
// not finite.
void to_json(nlohmann::ordered_json& j, const VoiceReview::Piece& piece);
void from_json(const nlohmann::json& j, VoiceReview::Piece& piece);
void to_json(nlohmann::ordered_json& j, const VoiceReview& review);
void from_json(const nlohmann::json& j, VoiceReview& review);

}  // namespace pinloom
