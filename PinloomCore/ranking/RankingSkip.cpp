/*
 * Turns skip reasons into their raw strings and back. The switch is the single source of the
 * texts: the reverse lookup runs each entry of allRankingSkips through it, so a reason added to
 * the enum but not to that array would encode yet not decode.
 */
#include "PinloomCore/ranking/RankingSkip.h"

namespace pinloom {

std::string_view rawValue(RankingSkip skip) {
    switch (skip) {
        case RankingSkip::incomplete: return "incomplete";
        case RankingSkip::tooShort: return "tooShort";
        case RankingSkip::noContext: return "noContext";
        case RankingSkip::unsupportedInput: return "unsupportedInput";
        case RankingSkip::noFullMatch: return "noFullMatch";
        case RankingSkip::disabled: return "disabled";
        case RankingSkip::unavailable: return "unavailable";
        case RankingSkip::interaction: return "interaction";
        case RankingSkip::noAlternatives: return "noAlternatives";
        case RankingSkip::cancelled: return "cancelled";
        case RankingSkip::stale: return "stale";
        case RankingSkip::timeout: return "timeout";
        case RankingSkip::modelFailure: return "modelFailure";
    }
    // Reached only by a value outside the listed cases, since each of those returns above.
    return "";
}

std::optional<RankingSkip> rankingSkipFromRawValue(std::string_view raw) {
    for (auto skip : allRankingSkips)
        if (rawValue(skip) == raw) return skip;
    return std::nullopt;
}

}  // namespace pinloom
