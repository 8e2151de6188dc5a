/*
 * Joins the held texts and answers two questions about a composition: whether a candidate uses up
 * all its keys, and whether its auxiliary pair is still open.
 */
#include "PinloomCore/session/bar/BarContext.h"

namespace pinloom::bar {

std::string BarContext::selectedText() const {
    std::string text;
    for (const auto& segment : selectedTexts) text += segment;
    return text;
}

bool consumesWholeInput(const Composition& composition, const CandidateItem& item) {
    if (item.track.is<CandidateTrack::Abbreviation>()) return true;
    if (item.track.is<CandidateTrack::ATrack>() || item.track.is<CandidateTrack::BTrack>()) {
        // With two syllables and a pending key, an item must consume both syllables and the
        // trailing key; any extra tap rules it out.
        return composition.trailingExtraTaps.empty() &&
               size_t(item.consumedSyllableCount) == composition.syllables.size() &&
               (!composition.pendingInitialTap || item.consumesTrailingAux);
    }
    return false;
}

bool BarContext::isOpenPair() const {
    return composition.allowsAutomaticAuxiliaryLock && composition.secondAuxiliaryTap.has_value() &&
           !composition.lockedByCapsule;
}

}  // namespace pinloom::bar
