// The wire form of a ranking skip reason: its raw string.
#pragma once

#include "PinloomCore/ranking/RankingSkip.h"
#include "PinloomCore/wire/WireCoding.h"

namespace pinloom {

template <>
struct WireCoding<RankingSkip> {
    static WireValue encode(RankingSkip skip);
    static RankingSkip decode(const WireValue& value, const CodingPath& path);
};

}  // namespace pinloom
