// Strokes across a touch keyboard. A stroke's best reading extends the composition when it can; when
// it cannot (held segments, an abbreviation on top, literal text, or a composition that would grow
// past the longest a stroke may build) what was composed is committed first, and a composition with
// an auxiliary key pending is dropped instead.
#include "PinloomCore/session/InputSession.h"

namespace pinloom {

namespace {

bool isSelectableAfterHeldSegments(const CandidateItem& item) {
    const auto& track = item.track;
    return !track.is<CandidateTrack::EnglishGroup>() && !track.is<CandidateTrack::EmojiGroup>() &&
           !track.is<CandidateTrack::BTrack>() && !item.segmentInput;
}

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

SwipeCommitResult InputSession::handleSwipeWithAutoCommit(const std::vector<SwipeSample>& samples) {
    std::optional<SwipeCandidate> best;
    if (auto trajectory = swipeDecoder_->trajectory(samples)) {
        auto candidates = swipeDecoder_->decode(*trajectory, 1);
        if (!candidates.empty()) best = std::move(candidates.front());
    }
    if (!best) return SwipeCommitResult{std::nullopt, false, currentSnapshot_};

    std::optional<CandidateItem> top;
    if (!currentSnapshot_.firstScreenSlots.empty()) top = currentSnapshot_.firstScreenSlots.front();
    const bool topIsAbbreviation = top && top->track.is<CandidateTrack::Abbreviation>();

    std::optional<std::string> autoCommitted;
    if (!selectedSegments_.empty()) {
        if (top && isSelectableAfterHeldSegments(*top)) {
            autoCommitted = selectCandidate(*top, true).committedText;
        }
        if (!autoCommitted) autoCommitted = nonEmpty(selectedText() + currentSnapshot_.rawInputText);
        reset();
    } else if (!topIsAbbreviation && composition_.literalTail.empty() &&
               composition_.syllables.size() + best->syllables.size() <= maximumSwipeSyllables) {
        if (!composition_.state.isNormal() || composition_.pendingInitialTap) reset();
    } else {
        const bool coversComposition = top && top->track.is<CandidateTrack::ATrack>() &&
                                       size_t(top->consumedSyllableCount) == composition_.syllables.size() &&
                                       composition_.trailingExtraTaps.empty() &&
                                       (!composition_.pendingInitialTap || top->consumesTrailingAux);
        if (top && (coversComposition || topIsAbbreviation)) {
            learning_.recordCommit(*top, true, false);
            autoCommitted = top->text;
        } else {
            autoCommitted = nonEmpty(currentSnapshot_.rawInputText);
        }
        reset();
    }

    restoredUndoCandidates_.clear();
    lastCommitRecord_.reset();
    const auto& taps = best->matchedTaps;
    for (size_t i = 0; i + 1 < taps.size(); i += 2) {
        composition_.syllables.push_back(makeSyllableToken(taps[i], taps[i + 1]));
    }
    return SwipeCommitResult{std::move(autoCommitted), true, refreshSnapshot(true)};
}

CandidateBarSnapshot InputSession::handleSwipe(const std::vector<SwipeSample>& samples) {
    return handleSwipeWithAutoCommit(samples).snapshot;
}

}  // namespace pinloom
