// The result of one sentence look-ahead: the sentence choices for the first 2 x end letters of the raw
// input, best first, with their personal ranking weights. Carried unchanged in engine replies.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/model/CandidateModelCoding.h"
#include "PinloomCore/wire/WireCoding.h"

namespace pinloom {

struct SentenceBatch {
    std::string raw;
    std::vector<CandidateItem> choices;
    std::map<std::string, double> weights;
    bool operator==(const SentenceBatch&) const = default;
};

// Keyed "raw", "choices", "weights"; all three required.
template <>
struct WireCoding<SentenceBatch> {
    static WireValue encode(const SentenceBatch& batch) {
        return ObjectWriter()
            .field("raw", batch.raw)
            .field("choices", batch.choices)
            .field("weights", batch.weights)
            .take();
    }
    static SentenceBatch decode(const WireValue& value, const CodingPath& path) {
        const ObjectReader r(value, path);
        return {r.required<std::string>("raw"), r.required<std::vector<CandidateItem>>("choices"),
                r.required<std::map<std::string, double>>("weights")};
    }
};

}  // namespace pinloom
