// One entry of the candidate bar: the text to commit, the track it came from, its score and what the
// bar, the preview line and the re-rankers need. Built by the decoders and the input session, shown by
// the candidate panel, carried unchanged in both directions by the engine protocol.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PinloomCore/model/CandidateChoiceGroup.h"
#include "PinloomCore/model/CandidateTrack.h"

namespace pinloom {

// One word of a composed sentence and its reading.
struct ComposedCandidateSegment {
    std::string text;
    std::string pinyin;
    bool operator==(const ComposedCandidateSegment&) const = default;
};

struct CandidateItem {
    std::string id;  // identity within the session's candidate lists
    std::string text;
    CandidateTrack track;
    double score = 0;
    int consumedSyllableCount = 0;
    bool consumesTrailingAux = false;
    std::optional<std::string> auxBadge;
    std::set<std::string> auxiliaryComponents;
    std::optional<std::string> auxHint;
    bool isSpatialCorrection = false;  // some typed keys are read as neighbouring keys
    std::string pinyin;  // personal literal words carry the prefix "@en:"
    std::optional<std::string> segmentInput;
    // Position in the composition's key sequence (2k and 2k+1 for syllable k) to the key read instead.
    std::map<int, uint8_t> substitutedKeys;
    // The same substitutions keyed by position in the raw input.
    std::map<int, uint8_t> substitutedInputKeys;
    std::optional<std::vector<int>> abbreviationPairOffsets;
    std::optional<CandidateChoiceGroup> expandableChoiceGroup;
    std::vector<ComposedCandidateSegment> composedSegments;
    std::optional<CandidateAIAction> aiAction;  // only on AI editing entries

    // Provided rather than defaulted, so that `CandidateItem()` and `emplace_back()` do not zero the
    // whole item before its members set themselves up; every member has its own initialiser.
    CandidateItem() {}
    // `substitutedInputKeys` takes the value of `substitutedKeys` when absent; `abbreviationPairOffsets`
    // and `aiAction` start absent.
    CandidateItem(std::string id, std::string text, CandidateTrack track, double score, int consumedSyllableCount,
                  bool consumesTrailingAux, std::optional<std::string> auxBadge = std::nullopt,
                  std::optional<std::string> auxHint = std::nullopt, bool isSpatialCorrection = false,
                  std::string pinyin = {}, std::map<int, uint8_t> substitutedKeys = {},
                  std::optional<std::map<int, uint8_t>> substitutedInputKeys = std::nullopt,
                  std::optional<std::string> segmentInput = std::nullopt,
                  std::set<std::string> auxiliaryComponents = {},
                  std::optional<CandidateChoiceGroup> expandableChoiceGroup = std::nullopt,
                  std::vector<ComposedCandidateSegment> composedSegments = {});

    // The group that expanding the candidate opens: its own, else its track's.
    std::optional<CandidateChoiceGroup> foldedChoiceGroup() const;
    // "AI" for an AI entry, else the first of segmentInput, auxBadge, auxHint.
    std::optional<std::string> candidateBadge() const;
    // The expand action's title: the AI action's title, or "展开" + the folded group's title.
    std::optional<std::string> holdTitle() const;
    // A personal word kept under a literal "@en:" reading.
    bool isLiteralUserWord() const;
    // The text shown in the bar: a capsule's count, or the text with spatially corrected characters
    // in parentheses.
    std::string displayText() const;

    bool operator==(const CandidateItem&) const = default;
};

}  // namespace pinloom
