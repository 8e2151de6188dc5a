#include "PinloomCore/model/CandidateTrack.h"

#include "PinloomCore/decoders/DateTimeFormatID.h"

namespace pinloom {

std::optional<CandidateChoiceGroup> CandidateTrack::choiceGroup() const {
    using G = CandidateChoiceGroup;
    if (is<ATrack>() || is<Abbreviation>() || is<LearnedCode>()) return G::chinese;
    if (is<BTrack>() || is<AuxCapsule>()) return G::auxiliary;
    if (is<English>() || is<EnglishGroup>()) return G::english;
    if (is<Emoji>() || is<EmojiGroup>()) return G::emoji;
    if (const auto* format = as<DateTimeFormat>()) {
        switch (dateTimeFormatID(format->formatID).value_or(DateTimeFormatID::dateISO)) {
            case DateTimeFormatID::timeHMS:
            case DateTimeFormatID::timeHM:
            case DateTimeFormatID::dateTimeISO8601:
            case DateTimeFormatID::timeUnixSeconds:
            case DateTimeFormatID::timeUnixMillis: return G::time;
            default: return G::date;
        }
    }
    return std::nullopt;
}

std::optional<CandidateChoiceGroup> CandidateTrack::foldedChoiceGroup() const {
    if (is<EnglishGroup>()) return CandidateChoiceGroup::english;
    if (is<AuxCapsule>()) return CandidateChoiceGroup::auxiliary;
    if (is<EmojiGroup>()) return CandidateChoiceGroup::emoji;
    return std::nullopt;
}

bool CandidateTrack::isFoldedPreview() const { return is<EnglishGroup>() || is<EmojiGroup>(); }

bool CandidateTrack::isLatinInput() const { return is<EnglishGroup>() || is<English>() || is<RawInput>(); }

}  // namespace pinloom
