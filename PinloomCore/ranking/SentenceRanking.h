// Whether a snapshot's sentence may be re-ranked by a language model and why not, which whole
// sentences the model may choose from, how its choice is moved to the front of the bar, and how many
// whole-input sentences the bar shows. Pure functions of their arguments, safe on any thread; the
// input session, the engine protocol, the input controller and the re-rankers call them.
//
// `continuing` is true when the ranked sentence is only the beginning of a longer raw input (a prefix
// ranked while typing goes on); `hasContext` is hasRankingContext() of the text before the caret.
#pragma once

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/ranking/RankingSkip.h"
#include "PinloomCore/ranking/SentenceBatch.h"

#include <optional>
#include <string>
#include <vector>

namespace pinloom {

// Published for callers; the gate states its own limits in raw keys.
inline constexpr int minimumRankingSyllables = 3;

// How many whole-input sentences the bar may show for `syllableCount` syllables: no limit below 4,
// else 3.
int sentenceDisplayLimit(int syllableCount);

// True when a letter comes before any line break in the last 64 characters of the text before the
// caret (nullopt counts as empty).
bool hasRankingContext(const std::optional<std::string>& textBeforeCaret);

// The reason the snapshot must not be re-ranked, or nullopt when it may.
std::optional<RankingSkip> rankingSkip(const CandidateBarSnapshot& snapshot, bool continuing, bool hasContext);
bool canRankSentence(const CandidateBarSnapshot& snapshot, bool continuing, bool hasContext);

// The sentences offered to the model; empty when fewer than two qualify or the gate refuses.
std::vector<CandidateItem> sentenceAlternatives(const CandidateBarSnapshot& snapshot, bool continuing, bool hasContext);

// The snapshot with `sentence` promoted to the front and `alternatives` after it, or nullopt when the
// choice no longer fits this snapshot (or, for a partial promotion, changes nothing). With a look-ahead
// batch, the batch must be for this raw input and its choices stand in for the offered sentences.
std::optional<CandidateBarSnapshot> promotingSentence(const CandidateBarSnapshot& snapshot,
                                                      const CandidateItem& sentence,
                                                      const std::vector<CandidateItem>& alternatives, bool continuing,
                                                      const std::optional<SentenceBatch>& batch, bool hasContext);

// The snapshot with surplus whole-input sentences removed so the bar shows at most the display limit;
// the snapshot itself when nothing needs to go.
CandidateBarSnapshot limitingDisplayedSentences(const CandidateBarSnapshot& snapshot);

}  // namespace pinloom
