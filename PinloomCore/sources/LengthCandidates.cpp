#include "PinloomCore/sources/LengthCandidates.h"

#include <unordered_set>

#include "PinloomCore/model/CandidateModelCoding.h"

namespace pinloom {

LengthCandidates LengthCandidates::promoting(const std::vector<int>& indices) const {
    std::vector<CandidateItem> promoted;
    std::unordered_set<std::string> promotedIDs;
    for (int index : indices) {
        if (index < 0 || static_cast<size_t>(index) >= choices.size()) continue;
        const auto& choice = choices[static_cast<size_t>(index)];
        if (!promotedIDs.insert(choice.id).second) continue;
        promoted.push_back(choice);
    }
    LengthCandidates out{std::move(promoted), choices, weights, deletableIDs};
    for (const auto& item : items)
        if (!promotedIDs.count(item.id)) out.items.push_back(item);
    return out;
}

WireValue WireCoding<LengthCandidates>::encode(const LengthCandidates& page) {
    return ObjectWriter()
        .field("items", page.items)
        .field("choices", page.choices)
        .field("weights", page.weights)
        .field("deletableIDs", page.deletableIDs)
        .take();
}

LengthCandidates WireCoding<LengthCandidates>::decode(const WireValue& value, const CodingPath& path) {
    ObjectReader reader(value, path);
    LengthCandidates page;
    page.items = reader.required<std::vector<CandidateItem>>("items");
    page.choices = reader.required<std::vector<CandidateItem>>("choices");
    page.weights = reader.required<std::map<std::string, double>>("weights");
    page.deletableIDs = reader.required<std::set<std::string>>("deletableIDs");
    return page;
}

}  // namespace pinloom
