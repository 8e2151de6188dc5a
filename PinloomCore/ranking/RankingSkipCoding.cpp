/*
 * Encodes a skip reason as an owned copy of its raw text, and decodes by giving readRawString the
 * reverse lookup, nullopt included.
 */
#include "PinloomCore/ranking/RankingSkipCoding.h"

namespace pinloom {

WireValue WireCoding<RankingSkip>::encode(RankingSkip skip) { return WireValue(std::string(rawValue(skip))); }

RankingSkip WireCoding<RankingSkip>::decode(const WireValue& value, const CodingPath& path) {
    return readRawString<RankingSkip>(value, path, "RankingSkip",
                                      [](std::string_view raw) { return rankingSkipFromRawValue(raw); });
}

}  // namespace pinloom
