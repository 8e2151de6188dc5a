// The session's side of the candidate bar: the context its sources read, the refresh that lets the
// bar builder rebuild the bar and presents it, and the bar's sources as the session offers them over
// its current composition.
#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/session/bar/BarBuilder.h"
#include "PinloomCore/session/bar/DateTimeSource.h"
#include "PinloomCore/session/bar/EmojiSource.h"
#include "PinloomCore/session/bar/EnglishSource.h"
#include "PinloomCore/session/bar/PersonalSource.h"
#include "PinloomCore/session/bar/SegmentSource.h"
#include "PinloomCore/session/bar/ShapeKeySource.h"

namespace pinloom {

bar::BarContext InputSession::barContext(bar::BarServices& services) {
    return bar::BarContext{composition_,
                           selectedTexts(),
                           bundle_,
                           learning_.overlay(),
                           learning_.overlayPairs(),
                           learning_.overlayChanges(),
                           precedingContext_,
                           precedingContextProbes_,
                           aDecoder_,
                           decodeCache_.get(),
                           *bDecoder_,
                           *spatialCorrector_,
                           arbiter_,
                           abbreviationsEnabled_,
                           loneKeyCache_,
                           segmentPhraseCache_,
                           englishSegmentCache_,
                           services};
}

const CandidateBarSnapshot& InputSession::refreshSnapshot(bool isSwipeResult) {
    SessionBarServices services(*this, composition_.state);
    const bar::BarContext context = barContext(services);
    auto built = bar::BarBuilder(context).build(isSwipeResult);
    if (!built.isPresented) {
        dismissedExclusiveGroup_.reset();
        setCurrentSnapshot(std::move(built.snapshot));
        return currentSnapshot_;
    }
    return present(std::move(built.snapshot), built.emojiMatches);
}

std::vector<CandidateItem> InputSession::auxiliaryCandidates(std::vector<ATrackCandidate> prefixCandidates,
                                                             uint8_t aux1, std::optional<uint8_t> aux2) {
    SessionBarServices services(*this, composition_.state);
    return bar::auxiliaryCandidates(barContext(services), std::move(prefixCandidates), aux1, aux2);
}

std::vector<CandidateItem> InputSession::hardwareCompletions(const std::vector<CandidateItem>& chosen,
                                                             std::string_view raw) {
    SessionBarServices services(*this, composition_.state);
    return bar::hardwareCompletions(barContext(services), chosen, raw);
}

std::vector<CandidateItem> InputSession::literalUserWordCompletions(std::string_view query) {
    SessionBarServices services(*this, composition_.state);
    return bar::literalUserWordCompletions(barContext(services), query);
}

std::vector<CandidateItem> InputSession::insertingLatinMatches(std::vector<CandidateItem> into,
                                                               std::string_view query, std::string_view typedInput,
                                                               const std::vector<CandidateItem>& englishAliases) {
    SessionBarServices services(*this, composition_.state);
    return bar::insertingLatinMatches(barContext(services), std::move(into), query, typedInput, englishAliases);
}

std::vector<CandidateItem> InputSession::segmentCandidates(std::string_view keys, std::string_view typed,
                                                           const std::vector<SyllableLattice>& lattices,
                                                           bool hasWholeChineseMatch, bool hasAuxiliaryMatches,
                                                           bool hasWholeEnglishMatch, bool isTypedAuxiliaryPair) {
    SessionBarServices services(*this, composition_.state);
    return bar::segmentCandidates(barContext(services), keys, typed, lattices, hasWholeChineseMatch,
                                  hasAuxiliaryMatches, hasWholeEnglishMatch, isTypedAuxiliaryPair);
}

int64_t InputSession::segmentPhraseDecodeCount() const {
    return bar::segmentPhraseDecodeCount(segmentPhraseCache_.get());
}

std::vector<CandidateItem> InputSession::rankedEmoji(std::string_view query) {
    SessionBarServices services(*this, composition_.state);
    return bar::rankedEmoji(barContext(services), query);
}

void InputSession::annotateDateTimeTriggers(std::vector<CandidateItem>& items) {
    SessionBarServices services(*this, composition_.state);
    bar::annotateDateTimeTriggers(barContext(services), items);
}

}  // namespace pinloom
