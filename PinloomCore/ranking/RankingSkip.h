// Why sentence re-ranking did not run for a snapshot. The gate returns the first five reasons; the
// re-ranking callers report the rest. The ranking diagnostics count them by raw value, which is also
// the wire form.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pinloom {

enum class RankingSkip {
    incomplete,
    tooShort,
    noContext,
    unsupportedInput,
    noFullMatch,
    disabled,
    unavailable,
    interaction,
    noAlternatives,
    cancelled,
    stale,
    timeout,
    modelFailure,
};

inline constexpr std::array<RankingSkip, 13> allRankingSkips{
    RankingSkip::incomplete,     RankingSkip::tooShort,  RankingSkip::noContext,   RankingSkip::unsupportedInput,
    RankingSkip::noFullMatch,    RankingSkip::disabled,  RankingSkip::unavailable, RankingSkip::interaction,
    RankingSkip::noAlternatives, RankingSkip::cancelled, RankingSkip::stale,       RankingSkip::timeout,
    RankingSkip::modelFailure,
};

// The case name, which is the raw value.
std::string_view rawValue(RankingSkip skip);
// The case whose raw value is exactly `raw`; nullopt for any other text.
std::optional<RankingSkip> rankingSkipFromRawValue(std::string_view raw);

}  // namespace pinloom
