// The origin of a candidate: which decoder track produced it, with the payload some tracks carry, and
// the choice groups derived from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "PinloomCore/model/CandidateChoiceGroup.h"

namespace pinloom {

struct CandidateTrack {
    struct ATrack {  // a word or sentence of the syllable decoder
        bool operator==(const ATrack&) const = default;
    };
    struct BTrack {  // a character or word chosen by auxiliary (shape) code
        bool operator==(const BTrack&) const = default;
    };
    struct Abbreviation {  // a word typed by its initials
        bool operator==(const Abbreviation&) const = default;
    };
    struct English {
        bool operator==(const English&) const = default;
    };
    struct EnglishGroup {  // a folded entry standing for `count` English candidates
        int count = 0;
        bool operator==(const EnglishGroup&) const = default;
    };
    struct RawInput {  // the typed letters themselves
        bool operator==(const RawInput&) const = default;
    };
    struct LearnedCode {  // a personal word learned for this key sequence
        bool operator==(const LearnedCode&) const = default;
    };
    struct AuxCapsule {  // a capsule for the pending auxiliary key, with the candidates behind it
        uint8_t aux1 = 0;
        std::string radicalHint;
        int remainingCount = 0;
        bool operator==(const AuxCapsule&) const = default;
    };
    struct EmojiGroup {  // a folded entry standing for `count` emoji
        int count = 0;
        bool operator==(const EmojiGroup&) const = default;
    };
    struct Emoji {
        bool operator==(const Emoji&) const = default;
    };
    struct DateTimeFormat {  // the current date or time in one format; a raw value of DateTimeFormatID
        std::string formatID;
        bool operator==(const DateTimeFormat&) const = default;
    };

    // Alternatives in declaration order; the wire form names them by index.
    std::variant<ATrack, BTrack, Abbreviation, English, EnglishGroup, RawInput, LearnedCode, AuxCapsule, EmojiGroup,
                 Emoji, DateTimeFormat>
        value;

    static CandidateTrack aTrack() { return {ATrack{}}; }
    static CandidateTrack bTrack() { return {BTrack{}}; }
    static CandidateTrack abbreviation() { return {Abbreviation{}}; }
    static CandidateTrack english() { return {English{}}; }
    static CandidateTrack englishGroup(int count) { return {EnglishGroup{count}}; }
    static CandidateTrack rawInput() { return {RawInput{}}; }
    static CandidateTrack learnedCode() { return {LearnedCode{}}; }
    static CandidateTrack auxCapsule(uint8_t aux1, std::string radicalHint, int remainingCount) {
        return {AuxCapsule{aux1, std::move(radicalHint), remainingCount}};
    }
    static CandidateTrack emojiGroup(int count) { return {EmojiGroup{count}}; }
    static CandidateTrack emoji() { return {Emoji{}}; }
    static CandidateTrack dateTimeFormat(std::string formatID) { return {DateTimeFormat{std::move(formatID)}}; }

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    // The group the candidate belongs to; absent for raw input. A date/time format is `time` for the
    // time formats and `date` for every other string.
    std::optional<CandidateChoiceGroup> choiceGroup() const;
    // The group a folded entry opens: english, auxiliary or emoji.
    std::optional<CandidateChoiceGroup> foldedChoiceGroup() const;
    bool isFoldedPreview() const;  // englishGroup and emojiGroup
    bool isLatinInput() const;  // englishGroup, english and rawInput

    bool operator==(const CandidateTrack&) const = default;
};

}  // namespace pinloom
