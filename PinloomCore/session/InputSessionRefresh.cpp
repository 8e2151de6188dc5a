// The session's side of the candidate bar: the context its sources read, and the refresh that lets
// the bar builder rebuild the bar and presents it.
#include "PinloomCore/session/SessionBarServices.h"
#include "PinloomCore/session/bar/BarBuilder.h"
#include "PinloomCore/session/bar/SegmentSource.h"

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

int64_t InputSession::segmentPhraseDecodeCount() const {
    return bar::segmentPhraseDecodeCount(segmentPhraseCache_.get());
}

}  // namespace pinloom
