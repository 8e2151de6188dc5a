/*
 * Reads the composed syllables through the A-track decoder into the draft's A list, then reorders
 * that list by usage. Decoding has to come first, because ranking only rearranges what it left,
 * and addShapeKeyCandidates does nothing until a frame decode has set the prefix candidates. Both
 * decoder calls share the context's decode cache.
 */
#include "PinloomCore/session/bar/SentenceSource.h"

namespace pinloom::bar {

void decodeSentences(const BarContext& context, BarDraft& draft) {
    const Composition& composition = context.composition;
    // The lattices are appended, so the draft must arrive without any. They are filled even when
    // nothing is decoded below, since addSegments reads them too.
    draft.lattices.reserve(composition.syllables.size());
    for (const auto& syllable : composition.syllables) draft.lattices.push_back(syllable.spatialCandidates);

    std::optional<std::string_view> precedingContext;
    if (context.precedingContext) precedingContext = *context.precedingContext;
    const auto& overlayWords = context.overlay.wordsByPinyin;
    if (composition.state.isNormal()) {
        std::vector<ScoredKeyCandidate> trailing;
        if (composition.pendingInitialTap) {
            trailing = context.spatialCorrector.keys(*composition.pendingInitialTap, std::nullopt);
        }
        draft.aList = context.services.mapATrack(context.aDecoder->decode(
            draft.lattices, trailing, overlayWords, precedingContext, context.overlayPairs, 96, context.decodeCache));
    } else if (!draft.isOpenPair || composition.trailingExtraTaps.empty()) {
        // While the state is ambiguous, the pending tap may still begin another syllable, so its
        // keys go in as trailing. A second auxiliary tap rules that out and trailing stays empty.
        const bool showsPhonetic = composition.state.as<EngineState::Ambiguous>() != nullptr && !draft.isOpenPair;
        std::vector<ScoredKeyCandidate> trailing;
        if (showsPhonetic && !composition.secondAuxiliaryTap && composition.pendingInitialTap) {
            trailing = context.spatialCorrector.keys(*composition.pendingInitialTap, std::nullopt);
        }
        auto output = context.aDecoder->decodeFrame(draft.lattices, trailing, showsPhonetic, overlayWords,
                                                    precedingContext, context.overlayPairs, 12, context.decodeCache);
        draft.aList = context.services.mapATrack(std::move(output.phoneticCandidates));
        draft.prefixCandidates = std::move(output.prefixCandidates);
    }
}

void rankSentencesByUsage(const BarContext& context, BarDraft& draft) {
    const Composition& composition = context.composition;
    // The code is passed only for one exact syllable with no pending tap and no swipe; otherwise
    // ranking gets none.
    std::optional<std::string> recentExact;
    if (composition.state.isNormal() && composition.syllables.size() == 1 &&
        composition.syllables.front().exactSyllableID && !composition.pendingInitialTap && !draft.isSwipeResult) {
        recentExact = composition.syllables.front().exactCode();
    }
    draft.aList = context.services.rankByUsage(
        std::move(draft.aList), true, recentExact ? std::optional<std::string_view>(*recentExact) : std::nullopt);
}

}  // namespace pinloom::bar
