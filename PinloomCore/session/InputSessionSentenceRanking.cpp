// What an outside sentence re-ranker needs of the session besides the look-ahead's gate and weights:
// the whole-input sentence alternatives, their weights for the current bar, and taking back the
// chosen sentence while the bar is still the one it was chosen for.
#include <algorithm>
#include <cmath>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/ranking/SentenceRanking.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/SentenceCache.h"
#include "platform/Unicode.h"

namespace pinloom {

std::vector<CandidateItem> InputSession::sentenceAlternatives(bool continuing) const {
    if (!allowsSentenceRanking(continuing)) return {};
    return pinloom::sentenceAlternatives(currentSnapshot_, continuing, hasRankingContext_);
}

std::map<std::string, double> InputSession::sentenceRankingWeights() {
    if (!hasPersonalData()) return {};
    return personalRankingWeights(sentenceAlternatives(!selectedSegments_.empty()));
}

std::optional<CandidateBarSnapshot> InputSession::promoteSentence(const CandidateItem& chosen,
                                                                  const std::vector<CandidateItem>& alternatives,
                                                                  const CandidateBarSnapshot& bar, bool continuing,
                                                                  const std::optional<SentenceBatch>& batch) {
    if (!(currentSnapshot_ == bar)) return std::nullopt;
    if (batch) {
        if (!sentenceCache_ || !sentenceCache_->matches(*batch)) return std::nullopt;
    } else {
        const auto current = sentenceAlternatives(continuing);
        if (std::find(current.begin(), current.end(), chosen) == current.end()) return std::nullopt;
    }
    auto promoted = promotingSentence(bar, chosen, alternatives, continuing, batch, hasRankingContext_);
    if (!promoted) return std::nullopt;
    setCurrentSnapshot(std::move(*promoted));
    return currentSnapshot_;
}

}  // namespace pinloom
