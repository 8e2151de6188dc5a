#include "PinloomCore/session/bar/BarFilters.h"

#include <algorithm>

namespace pinloom::bar {

void reorderByUsage(const BarContext& context, std::vector<CandidateItem>& all, const std::vector<size_t>& positions) {
    if (positions.size() < 2) return;
    std::vector<CandidateItem> picked;
    picked.reserve(positions.size());
    for (size_t p : positions) picked.push_back(all[p]);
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
        if (!action || item.segmentInput || item.foldedChoiceGroup()) continue;
        const bool learned = item.track.is<CandidateTrack::LearnedCode>();
        if (learned && item.pinyin.starts_with("@en:")) continue;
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
    const size_t to = std::min(all.size(), capacity) - 1;
    if (from == to) return;
    CandidateItem moved = std::move(*capsule);
    all.erase(capsule);
    all.insert(all.begin() + std::min(to, all.size()), std::move(moved));
}

void settleOpenPair(const BarContext& context, BarDraft& draft) {
    if (!draft.isOpenPair) return;
    const Composition& composition = context.composition;
    if (composition.pendingInitialTap) {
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
    if (draft.bItems.empty() && draft.slots.empty()) draft.composingText = context.selectedText() + draft.typed;
}

}  // namespace pinloom::bar
