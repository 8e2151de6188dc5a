/*
 * Derives a candidate's choice group, the group its folded entry opens, and two yes/no traits from
 * the variant held in `value`, changing nothing. choiceGroup() finds most groups by variant index,
 * so the order of the alternatives is part of its logic; only the date/time case looks into its
 * payload.
 */
#include "PinloomCore/model/CandidateTrack.h"

#include <iterator>
#include <type_traits>

#include "PinloomCore/model/DateTimeFormatID.h"

namespace pinloom {

namespace {

using Cases = decltype(CandidateTrack::value);
template <size_t index, class Case>
constexpr bool isCase = std::is_same_v<std::variant_alternative_t<index, Cases>, Case>;
// Pins the order by which the table in choiceGroup() is indexed. Without it, a reordered or
// inserted alternative could shift tracks into the wrong group unnoticed.
static_assert(isCase<0, CandidateTrack::ATrack> && isCase<1, CandidateTrack::BTrack> &&
              isCase<2, CandidateTrack::Abbreviation> && isCase<3, CandidateTrack::English> &&
              isCase<4, CandidateTrack::EnglishGroup> && isCase<5, CandidateTrack::RawInput> &&
              isCase<6, CandidateTrack::LearnedCode> && isCase<7, CandidateTrack::AuxCapsule> &&
              isCase<8, CandidateTrack::EmojiGroup> && isCase<9, CandidateTrack::Emoji> &&
              isCase<10, CandidateTrack::DateTimeFormat> && std::variant_size_v<Cases> == 11);

}  // namespace

std::optional<CandidateChoiceGroup> CandidateTrack::choiceGroup() const {
    using G = CandidateChoiceGroup;
    // By case, in declaration order (as checked above); a date/time format goes by its ID. Every bar
    // item is asked on every key.
    static constexpr std::optional<G> byCase[] = {G::chinese,   G::auxiliary, G::chinese,   G::english, G::english,
                                                  std::nullopt, G::chinese,   G::auxiliary, G::emoji,   G::emoji};
    // The table ends at index 9, so DateTimeFormat, at 10, goes on to the check of its ID.
    if (value.index() < std::size(byCase)) return byCase[value.index()];
    if (const auto* format = as<DateTimeFormat>()) {
        // An unknown ID counts as dateISO and so takes the default branch, as dateTimeStandard
        // does.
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

// An AuxCapsule opens a group here but is no folded preview below, so the two tests are not
// interchangeable.
std::optional<CandidateChoiceGroup> CandidateTrack::foldedChoiceGroup() const {
    if (is<EnglishGroup>()) return CandidateChoiceGroup::english;
    if (is<AuxCapsule>()) return CandidateChoiceGroup::auxiliary;
    if (is<EmojiGroup>()) return CandidateChoiceGroup::emoji;
    return std::nullopt;
}

bool CandidateTrack::isFoldedPreview() const { return is<EnglishGroup>() || is<EmojiGroup>(); }

bool CandidateTrack::isLatinInput() const { return is<EnglishGroup>() || is<English>() || is<RawInput>(); }

}  // namespace pinloom
