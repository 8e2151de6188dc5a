// What an outside sentence re-ranker needs of the session: whether the composition may be re-ranked,
// the whole-input sentence alternatives, how strongly the user's own history favours each of them,
// and taking back the chosen sentence while the bar is still the one it was chosen for.
#include <algorithm>
#include <cmath>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/personal/UserBigramHash.h"
#include "PinloomCore/personal/UserBigramReader.h"
#include "PinloomCore/ranking/SentenceRanking.h"
#include "PinloomCore/session/InputSession.h"
#include "PinloomCore/session/SentenceCache.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

constexpr double weightCap = 0.6931471805599453;  // ln 2
constexpr double segmentScale = 0.75;
constexpr double liftScale = 4.2;
constexpr uint64_t fullUsageCount = 63;

// 0 for no use, 1.0 from 63 uses on.
double usageWeight(uint64_t count) {
    return std::log(1.0 + double(std::min(count, fullUsageCount))) / std::log(64.0);
}

}  // namespace

bool InputSession::allowsSentenceRanking(bool continuing) const {
    if (!continuing && !selectedSegments_.empty()) return false;
    if (!restoredUndoCandidates_.empty() || pendingInitialTap_ || !literalTail_.empty() ||
        !trailingExtraTaps_.empty()) {
        return false;
    }
    if (std::any_of(syllables_.begin(), syllables_.end(), [](const SyllableToken& s) { return s.isFromSwipe; })) {
        return false;
    }
    return 2 * syllables_.size() == currentSnapshot_.rawInputText.size();
}

std::vector<CandidateItem> InputSession::sentenceAlternatives(bool continuing) const {
    if (!allowsSentenceRanking(continuing)) return {};
    return pinloom::sentenceAlternatives(currentSnapshot_, continuing, hasRankingContext_);
}

std::map<std::string, double> InputSession::sentenceRankingWeights() {
    if (!hasPersonalRankingData()) return {};
    return personalRankingWeights(sentenceAlternatives(!selectedSegments_.empty()));
}

std::map<std::string, double> InputSession::personalRankingWeights(const std::vector<CandidateItem>& alternatives) {
    if (alternatives.size() < 2 || !hasPersonalRankingData()) return {};
    const std::string context = precedingContext_.value_or(std::string()) + selectedText();
    const auto probes = UserBigramHash::trailingContextProbes(context);
    const double factor = hasRankingContext_ || pinloom::hasRankingContext(std::optional<std::string>(context)) ? 0.5 : 1.0;
    const auto& pairFile = bundle_->userBigram();
    const bool pairSources = pairFile != nullptr || !overlay_.bigramsByHash.empty();

    // Where the alternatives differ from the first one, character by character.
    const auto firstCharacters = unicode::graphemes(alternatives.front().text);
    std::vector<bool> differs(firstCharacters.size(), false);
    for (size_t a = 1; a < alternatives.size(); ++a) {
        const auto other = unicode::graphemes(alternatives[a].text);
        for (size_t i = 0; i < firstCharacters.size(); ++i) {
            if (i >= other.size() || other[i] != firstCharacters[i]) differs[i] = true;
        }
    }

    std::map<std::string, std::map<std::string, CandidateUsage>> usageCache;
    auto countWeight = [&](const std::string& reading, const std::string& text) {
        auto cached = usageCache.find(reading);
        if (cached == usageCache.end()) cached = usageCache.emplace(reading, usage(reading)).first;
        auto found = cached->second.find(text);
        return found == cached->second.end() ? 0.0 : usageWeight(found->second.count);
    };
    auto boost = [&](const std::string& previous, const std::string& next) {
        double value = overlay_.bigramBoost(previous, next).value_or(0.0);
        if (pairFile) {
            if (auto q = pairFile->quantizedScore(previous, next); q && *q >= 1) {
                value = std::max(value, double(*q) / 255.0 * pairFile->maxBoost());
            }
        }
        return value;
    };
    // The boost of the first of `previous` that is not a deleted pair and has a positive boost.
    auto firstLift = [&](const std::vector<std::string>& previous, const std::string& next) {
        for (const auto& p : previous) {
            if (overlay_.isBigramDeleted(p, next)) continue;
            if (const double b = boost(p, next); b > 0) return b;
        }
        return 0.0;
    };

    std::map<std::string, double> weights;
    for (const auto& alternative : alternatives) {
        const double whole = countWeight(alternative.pinyin, alternative.text);
        double lift = 0;
        if (pairSources && !probes.empty() && !alternative.text.empty()) lift = firstLift(probes, alternative.text);
        double sum = 0;
        int scored = 0;
        size_t offset = 0;
        for (size_t s = 0; s < alternative.composedSegments.size(); ++s) {
            const auto& segment = alternative.composedSegments[s];
            const size_t length = unicode::graphemes(segment.text).size();
            if (offset + length > firstCharacters.size()) break;
            const bool covers = std::any_of(differs.begin() + std::ptrdiff_t(offset),
                                            differs.begin() + std::ptrdiff_t(offset + length), [](bool d) { return d; });
            if (covers) {
                sum += countWeight(segment.pinyin, segment.text);
                ++scored;
                if (pairSources) {
                    const auto previous = s == 0 ? probes
                                                 : std::vector<std::string>{alternative.composedSegments[s - 1].text};
                    lift = std::max(lift, firstLift(previous, segment.text));
                }
            }
            offset += length;
        }
        const double average = scored == 0 ? 0.0 : sum * segmentScale / scored;
        const double value =
            std::min(std::log(1.0 + lift / liftScale) + std::log(1.0 + std::max(average, whole) * factor), weightCap);
        if (value > 0) weights[alternative.id] = value;
    }
    return weights;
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
