/*
 * Constructs candidates and works out the texts the bar shows for them: badge, expand title and
 * display form. Those texts are computed from the fields on each call and nothing is cached, so a
 * changed field shows at once.
 */
#include "PinloomCore/model/CandidateItem.h"

#include "platform/Unicode.h"

namespace pinloom {

// Members are initialised in declaration order, which puts substitutedKeys before
// substitutedInputKeys. The first therefore copies the parameter, and the second may then move
// from it as its fallback.
CandidateItem::CandidateItem(std::string id, std::string text, CandidateTrack track, double score,
                             int consumedSyllableCount, bool consumesTrailingAux, std::optional<std::string> auxBadge,
                             std::optional<std::string> auxHint, bool isSpatialCorrection, std::string pinyin,
                             std::map<int, uint8_t> substitutedKeys,
                             std::optional<std::map<int, uint8_t>> substitutedInputKeys,
                             std::optional<std::string> segmentInput, std::set<std::string> auxiliaryComponents,
                             std::optional<CandidateChoiceGroup> expandableChoiceGroup,
                             std::vector<ComposedCandidateSegment> composedSegments)
    : id(std::move(id)),
      text(std::move(text)),
      track(std::move(track)),
      score(score),
      consumedSyllableCount(consumedSyllableCount),
      consumesTrailingAux(consumesTrailingAux),
      auxBadge(std::move(auxBadge)),
      auxiliaryComponents(std::move(auxiliaryComponents)),
      auxHint(std::move(auxHint)),
      isSpatialCorrection(isSpatialCorrection),
      pinyin(std::move(pinyin)),
      segmentInput(std::move(segmentInput)),
      substitutedKeys(substitutedKeys),
      substitutedInputKeys(substitutedInputKeys ? std::move(*substitutedInputKeys) : std::move(substitutedKeys)),
      expandableChoiceGroup(expandableChoiceGroup),
      composedSegments(std::move(composedSegments)) {}

std::optional<CandidateChoiceGroup> CandidateItem::foldedChoiceGroup() const {
    if (expandableChoiceGroup) return expandableChoiceGroup;
    return track.foldedChoiceGroup();
}

std::optional<std::string> CandidateItem::candidateBadge() const {
    if (aiAction) return "AI";
    if (segmentInput) return segmentInput;
    if (auxBadge) return auxBadge;
    return auxHint;
}

std::optional<std::string> CandidateItem::holdTitle() const {
    if (aiAction) return title(*aiAction);
    if (const auto group = foldedChoiceGroup()) return "展开" + std::string(title(*group));
    return std::nullopt;
}

// Both tests are needed: the prefix counts only on a learned-code candidate.
bool CandidateItem::isLiteralUserWord() const {
    return track.is<CandidateTrack::LearnedCode>() && pinyin.starts_with("@en:");
}

std::string CandidateItem::displayText() const {
    if (const auto* capsule = track.as<CandidateTrack::AuxCapsule>())
        return "【辅+" + std::to_string(capsule->remainingCount) + "】";
    if (!isSpatialCorrection) return text;

    // A substituted key among the trailing auxiliary keys of a word chosen by shape code marks the
    // first character, wherever the syllable substitutions fall.
    bool markFirst = false;
    // A one-syllable word is wrapped whole, however many characters it has. For longer words the
    // auxiliary keys start after two keys per syllable: with two syllables, a substitution at raw
    // position 4 or later marks the first character, one at position 3 does not.
    if (track.is<CandidateTrack::BTrack>()) {
        if (consumedSyllableCount == 1) return "(" + text + ")";
        const long long auxStart = 2LL * consumedSyllableCount;
        for (const auto& [position, key] : substitutedInputKeys) {
            (void)key;
            if (position >= auxStart) {
                markFirst = true;
                break;
            }
        }
    }
    if (!markFirst && substitutedKeys.empty()) return text;

    std::string result;
    long long k = 0;
    // Character k stands for syllable k, whose keys are 2k and 2k+1. With substitutedKeys holding
    // position 3, k = 1 matches and "你好" shows as "你(好)". Counting graphemes rather than bytes
    // keeps a multi-byte character whole inside its parentheses.
    for (const auto& character : unicode::graphemes(text)) {
        const bool marked =
            (markFirst && k == 0) || substitutedKeys.contains(int(2 * k)) || substitutedKeys.contains(int(2 * k + 1));
        result += marked ? "(" + character + ")" : character;
        ++k;
    }
    return result;
}

}  // namespace pinloom
