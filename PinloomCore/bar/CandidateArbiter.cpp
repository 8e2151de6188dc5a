#include "PinloomCore/bar/CandidateArbiter.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>

#include "PinloomCore/scheme/PinloomSchema.h"

namespace pinloom {
namespace {

// How many slots of the first screen the head of `items` fills.
size_t firstScreenCount(const std::vector<CandidateItem>& items, int capacity) {
    return std::min(items.size(), static_cast<size_t>(std::max(capacity, 0)));
}

std::unordered_set<std::string> textsOf(const std::vector<CandidateItem>& items) {
    std::unordered_set<std::string> out;
    for (const auto& item : items) out.insert(item.text);
    return out;
}

// The item standing for the `folded` B-track candidates that got no slot.
CandidateItem auxCapsule(uint8_t aux1, int folded, double score) {
    std::string hint = PinloomSchema::radicalHint(aux1);
    CandidateItem capsule;
    capsule.id = "capsule:" + std::to_string(aux1) + ":" + std::to_string(folded);
    capsule.text = hint + " +" + std::to_string(folded);
    capsule.track = CandidateTrack::auxCapsule(aux1, hint, folded);
    capsule.score = score;
    capsule.auxBadge = std::string(1, static_cast<char>(aux1));
    return capsule;
}

}  // namespace

std::vector<CandidateItem> CandidateArbiter::ArbitrationOutput::firstScreenSlots() const {
    return {allCandidates.begin(), allCandidates.begin() + static_cast<std::ptrdiff_t>(firstScreenCount)};
}

CandidateArbiter::ArbitrationOutput CandidateArbiter::arbitrate(const EngineState& state,
                                                                std::vector<CandidateItem> aTrack,
                                                                std::vector<CandidateItem> bTrack) const {
    const auto* ambiguous = state.as<EngineState::Ambiguous>();
    if (!ambiguous) {
        auto& track = state.as<EngineState::LockedAux>() ? bTrack : aTrack;
        const size_t slots = firstScreenCount(track, firstScreenCapacity);
        return {std::move(track), slots, false};
    }

    // A weak A-track yields the whole first screen; NaN scores compare false and do not yield.
    if (!bTrack.empty() && (aTrack.empty() || aTrack.front().score < yieldThreshold)) {
        auto bTexts = textsOf(bTrack);
        const size_t slots = firstScreenCount(bTrack, firstScreenCapacity);
        std::vector<CandidateItem> all = std::move(bTrack);
        all.reserve(all.size() + aTrack.size());
        for (auto& item : aTrack)
            if (!bTexts.count(item.text)) all.push_back(std::move(item));
        return {std::move(all), slots, true};
    }

    // A spatially corrected A-track guess gives way to the same text read exactly from the B-track;
    // an exact A-track item keeps its place and its B-track twin goes.
    std::unordered_set<std::string> exactB;
    for (const auto& item : bTrack)
        if (!item.isSpatialCorrection) exactB.insert(item.text);
    std::vector<CandidateItem> a = std::move(aTrack);
    std::erase_if(a, [&](const CandidateItem& item) { return item.isSpatialCorrection && exactB.count(item.text); });
    std::vector<CandidateItem> b = std::move(bTrack);
    if (!b.empty()) {
        // Views into the A items' texts, which stay in place until the lists are merged below.
        std::unordered_set<std::string_view> aTexts;
        aTexts.reserve(a.size());
        for (const auto& item : a) aTexts.insert(item.text);
        std::erase_if(b, [&](const CandidateItem& item) { return aTexts.count(item.text) != 0; });
    }

    if (b.empty()) {
        const size_t slots = firstScreenCount(a, firstScreenCapacity);
        return {std::move(a), slots, false};
    }

    // The slots are built at the head of the full list, which then takes the rest of both tracks.
    const double bestB = b.front().score;
    std::vector<CandidateItem> all;
    all.reserve(a.size() + b.size() + 1);
    size_t i = 0, j = 0;
    auto takeA = [&] {
        if (i < a.size()) all.push_back(std::move(a[i++]));
    };
    auto takeB = [&] { all.push_back(std::move(b[j++])); };

    takeA();
    takeB();
    if (b.size() > 1) takeB();
    else takeA();
    if (j < b.size() && (i == a.size() || b[j].consumedSyllableCount >= 2)) takeB();
    else takeA();
    size_t folded = b.size() - j;
    if (folded > 0) all.push_back(auxCapsule(ambiguous->aux1, static_cast<int>(folded), bestB));
    else takeA();

    const size_t slots = firstScreenCount(all, firstScreenCapacity);
    all.insert(all.end(), std::make_move_iterator(a.begin() + static_cast<std::ptrdiff_t>(i)),
               std::make_move_iterator(a.end()));
    all.insert(all.end(), std::make_move_iterator(b.begin() + static_cast<std::ptrdiff_t>(j)),
               std::make_move_iterator(b.end()));
    return {std::move(all), slots, false};
}

}  // namespace pinloom
