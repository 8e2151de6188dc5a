/*
 * Builds a syllable token and answers the two questions asked of it: which syllable it stands for
 * and which keys spell it.
 */
#include "PinloomCore/model/SyllableToken.h"

namespace pinloom {

SyllableToken::SyllableToken(KeyTapEvent firstTap, KeyTapEvent secondTap, std::optional<uint16_t> exactSyllableID,
                             std::vector<ScoredSyllableCandidate> spatialCandidates, bool isFromSwipe)
    : firstTap(firstTap),
      secondTap(secondTap),
      exactSyllableID(exactSyllableID),
      spatialCandidates(std::move(spatialCandidates)),
      isFromSwipe(isFromSwipe || firstTap.isFromSwipe || secondTap.isFromSwipe) {}

std::optional<uint16_t> SyllableToken::primarySyllableID() const {
    if (exactSyllableID) return exactSyllableID;
    if (!spatialCandidates.empty()) return spatialCandidates.front().syllableID;
    return std::nullopt;
}

std::string SyllableToken::exactCode() const {
    // One key outside ASCII empties the whole code, so the result has two characters or none,
    // never one.
    if (firstTap.exactKey >= 0x80 || secondTap.exactKey >= 0x80) return {};
    return {char(firstTap.exactKey), char(secondTap.exactKey)};
}

}  // namespace pinloom
