// One page of candidates of one word length, as the engine answers a length request from the
// candidate panel's length pills. It travels unchanged in the engine protocol; every field is
// required on the wire.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/wire/WireCoding.h"

namespace pinloom {

struct LengthCandidates {
    std::vector<CandidateItem> items;  // in display order
    std::vector<CandidateItem> choices;  // what may be promoted to the front by index
    std::map<std::string, double> weights;  // personal ranking weights of the page
    std::set<std::string> deletableIDs;  // ids of the candidates the user may delete

    // The choices at `indices` (in that order; out-of-range indices and ids already promoted are
    // skipped) moved to the front of `items`, with their twins by id removed from the rest.
    LengthCandidates promoting(const std::vector<int>& indices) const;

    bool operator==(const LengthCandidates&) const = default;
};

template <>
struct WireCoding<LengthCandidates> {
    static WireValue encode(const LengthCandidates& page);
    // Throws WireError when a key is missing or a value does not decode.
    static LengthCandidates decode(const WireValue& value, const CodingPath& path);
};

}  // namespace pinloom
