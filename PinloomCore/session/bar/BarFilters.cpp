/*
 * Works on candidates the bar already holds: it sorts, marks and moves them, and settles an open
 * auxiliary pair. usageOrder is a pure ranking that returns positions rather than items, while
 * reorderByUsage leaves the ranking to the session's services and only puts the result back. The
 * remaining steps change the draft in place. settleOpenPair reads the candidate list, the B-track
 * items and the slots, so it has to run after these are filled.
 */
#include "PinloomCore/session/bar/BarFilters.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace pinloom::bar {

namespace {

constexpr double liftTolerance = 0.000001;

// Time stamps compared as written, except that a NaN is older than everything.
double comparableTime(double t) { return std::isnan(t) ? -std::numeric_limits<double>::infinity() : t; }

// Lifts compared with a tolerance are not transitive, so each lift is first mapped to the rank of its
// band: the distinct lifts, largest first, start a new band whenever they lie more than the tolerance
// below the band's largest lift. Lifts within one band compare equal; a NaN counts as no lift.
std::vector<int64_t> liftBands(const std::vector<double>& lifts) {
    // Stays in input order with each NaN replaced by 0, so the bands made from it line up with the
    // lifts by position. The replacement has to come before the sort below, because a NaN would
    // break its ordering.
    std::vector<double> sorted;
    sorted.reserve(lifts.size());
    for (double l : lifts) sorted.push_back(std::isnan(l) ? 0.0 : l);
    std::vector<double> distinct = sorted;
    std::sort(distinct.begin(), distinct.end(), std::greater<>());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<std::pair<double, int64_t>> bandOf;  // lift -> band, largest lift first
    int64_t band = -1;
    double bandTop = 0;
    for (double l : distinct) {
        // The distance is measured from the band's largest lift, not from the previous one, so a
        // chain of close lifts cannot stretch a band. For 0.5, 0.4999994 and 0.4999988 the bands
        // are 0, 0 and 1: the last is 0.0000012 below the top, though only 0.0000006 below its
        // neighbour.
        if (band < 0 || bandTop - l > liftTolerance) {
            ++band;
            bandTop = l;
        }
        bandOf.push_back({l, band});
    }
    std::vector<int64_t> bands;
    bands.reserve(lifts.size());
    for (double l : sorted) {
        // bandOf runs from large to small, hence the reversed comparison. Every value searched for
        // is among the distinct lifts, so an entry is always found.
        auto found = std::lower_bound(bandOf.begin(), bandOf.end(), l,
                                      [](const auto& entry, double value) { return entry.first > value; });
        bands.push_back(found->second);
    }
    return bands;
}

}  // namespace

std::vector<size_t> usageOrder(const std::vector<UsageRankingKey>& keys, bool preferLongerMatches) {
    std::vector<double> lifts;
    lifts.reserve(keys.size());
    for (const auto& k : keys) lifts.push_back(k.bigramLift);
    const auto bands = liftBands(lifts);
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto& ka = keys[a];
        const auto& kb = keys[b];
        if (preferLongerMatches && ka.consumedSyllableCount != kb.consumedSyllableCount) {
            return ka.consumedSyllableCount > kb.consumedSyllableCount;
        }
        // A smaller band number means a larger lift. Lifts of 0.2 and 0.2000005 share a band, so
        // counts of 3 and 5 decide and the item used 5 times goes first.
        if (bands[a] != bands[b]) return bands[a] < bands[b];
        if (ka.usage.count != kb.usage.count) return ka.usage.count > kb.usage.count;
        const double ta = comparableTime(ka.usage.lastUsedAt);
        const double tb = comparableTime(kb.usage.lastUsedAt);
        if (ta != tb) return ta > tb;
        // std::sort is not stable; the input position as last key keeps full ties in their given
        // order.
        return a < b;
    });
    return order;
}

void reorderByUsage(const BarContext& context, std::vector<CandidateItem>& all, const std::vector<size_t>& positions) {
    if (positions.size() < 2) return;
    std::vector<CandidateItem> picked;
    picked.reserve(positions.size());
    for (size_t p : positions) picked.push_back(all[p]);
    // The copies are ranked without preferring longer matches. One item must come back for each
    // position: for positions 0, 2 and 5 the best goes to 0, the next to 2 and the last to 5.
    picked = context.services.rankByUsage(std::move(picked), false, std::nullopt);
    for (size_t i = 0; i < positions.size(); ++i) all[positions[i]] = std::move(picked[i]);
}

void markAIActions(const BarContext& context, BarDraft& draft) {
    if (context.hasHeldSegments()) return;
    for (auto& item : draft.all) {
        std::optional<CandidateAIAction> action;
        if (item.text == "润色") action = CandidateAIAction::polish;
        else if (item.text == "订正") action = CandidateAIAction::correct;
        else if (item.text == "翻译") action = CandidateAIAction::translate;
        // Items that stand for a segment or a folded group keep no action, even when their text
        // matches.
        if (!action || item.segmentInput || item.foldedChoiceGroup()) continue;
        const bool learned = item.track.is<CandidateTrack::LearnedCode>();
        if (learned && item.pinyin.starts_with("@en:")) continue;
        // A learned item is marked even if it covers only part of the input, except for the
        // learned English words skipped above.
        if (context.consumesWholeInput(item) || learned) item.aiAction = action;
    }
}

void placeCapsule(const BarContext& context, BarDraft& draft) {
    auto& all = draft.all;
    const size_t capacity = context.capacity();
    auto capsule = std::find_if(all.begin(), all.end(),
                                [](const CandidateItem& item) { return item.track.is<CandidateTrack::AuxCapsule>(); });
    if (capsule == all.end() || capacity == 0) return;
    const size_t from = size_t(capsule - all.begin());
    // Neither the list nor the capacity is empty here, so the subtraction cannot wrap. With
    // capacity 8 and 12 items the target is index 7; with 3 items it is 2, the end of the list.
    const size_t to = std::min(all.size(), capacity) - 1;
    if (from == to) return;
    CandidateItem moved = std::move(*capsule);
    all.erase(capsule);
    // The capsule is removed first, so the target index counts the other items only and the
    // capsule lands exactly on it.
    all.insert(all.begin() + std::min(to, all.size()), std::move(moved));
}

void settleOpenPair(const BarContext& context, BarDraft& draft) {
    if (!draft.isOpenPair) return;
    const Composition& composition = context.composition;
    if (composition.pendingInitialTap) {
        // The B-track test is needed because all_of is true for an empty list: a bar without
        // candidates must not lock the pair.
        const bool onlyAuxiliary =
            !draft.bItems.empty() && std::all_of(draft.all.begin(), draft.all.end(), [](const CandidateItem& item) {
                return item.track.is<CandidateTrack::BTrack>() || item.track.is<CandidateTrack::AuxCapsule>() ||
                       item.track.is<CandidateTrack::RawInput>();
            });
        const uint8_t pending = composition.pendingInitialTap->exactKey;
        context.services.settleState(onlyAuxiliary
                                         ? EngineState::lockedAux(pending, composition.secondAuxiliaryTap->exactKey)
                                         : EngineState::ambiguous(pending));
    }
    // Tests the slots rather than the whole candidate list; the texts of held segments stay in
    // front of the typed keys.
    if (draft.bItems.empty() && draft.slots.empty()) draft.composingText = context.selectedText() + draft.typed;
}

}  // namespace pinloom::bar
