// Whether the composition may be re-ranked, and the personal weights that tell a re-ranker how much
// the user's own history favours each whole-sentence alternative.
#include <algorithm>
#include <cmath>

#include "PinloomCore/dict/DictionaryBundle.h"
#include "PinloomCore/dict/UserBigramHash.h"
#include "PinloomCore/dict/UserBigramReader.h"
#include "PinloomCore/ranking/SentenceRanking.h"
#include "PinloomCore/session/InputSession.h"
#include "platform/Unicode.h"

namespace pinloom {

namespace {

// 63 uses or more weigh 1.
double usageWeight(uint64_t count) { return std::log(1.0 + double(std::min<uint64_t>(count, 63))) / std::log(64.0); }

}  // namespace

bool InputSession::allowsSentenceRanking(bool continuing) const {
    if (!continuing && !selectedSegments_.empty()) return false;
    if (!restoredUndoCandidates_.empty() || composition_.pendingInitialTap || !composition_.literalTail.empty() ||
        !composition_.trailingExtraTaps.empty() || !composition_.state.isNormal()) {
        return false;
    }
    if (std::any_of(composition_.syllables.begin(), composition_.syllables.end(),
                    [](const SyllableToken& s) { return s.isFromSwipe; })) {
        return false;
    }
    return 2 * composition_.syllables.size() == currentSnapshot_.rawInputText.size();
}

std::map<std::string, double> InputSession::personalRankingWeights(const std::vector<CandidateItem>& alternatives) {
    std::map<std::string, double> weights;
    if (alternatives.size() < 2 || !hasPersonalData()) return weights;

    const std::string context = precedingContext_.value_or("") + selectedText();
    const auto probes = UserBigramHash::trailingContextProbes(context);
    const double factor =
        (hasRankingContext_ || pinloom::hasRankingContext(std::optional<std::string>(context))) ? 0.5 : 1.0;
    const auto& pairFile = bundle_->userBigram();
    const bool pairSources = pairFile != nullptr || !overlay().bigramsByHash.empty();

    // Positions of the first alternative where some other alternative reads differently.
    const auto firstCharacters = unicode::graphemes(alternatives.front().text);
    std::vector<bool> differs(firstCharacters.size(), false);
    for (size_t a = 1; a < alternatives.size(); ++a) {
        const auto other = unicode::graphemes(alternatives[a].text);
        for (size_t i = 0; i < firstCharacters.size(); ++i) {
            if (i >= other.size() || other[i] != firstCharacters[i]) differs[i] = true;
        }
    }

    std::map<std::string, std::map<std::string, CandidateUsage>> usageByReading;
    auto countOf = [&](const std::string& reading, const std::string& text) -> uint64_t {
        auto cached = usageByReading.find(reading);
        if (cached == usageByReading.end()) cached = usageByReading.emplace(reading, usage(reading)).first;
        auto found = cached->second.find(text);
        return found == cached->second.end() ? 0 : found->second.count;
    };
    auto boost = [&](std::string_view previous, std::string_view next) {
        double value = overlay().bigramBoost(previous, next).value_or(0.0);
        if (pairFile) value = std::max(value, pairFile->boost(previous, next).value_or(0.0));
        return value;
    };
    // The boost of the first previous word whose pair with `next` is kept and positive.
    auto firstBoost = [&](const std::vector<std::string>& previousWords, std::string_view next) {
        for (const auto& previous : previousWords) {
            if (overlay().isBigramDeleted(previous, next)) continue;
            const double value = boost(previous, next);
            if (value > 0) return value;
        }
        return 0.0;
    };

    for (const auto& alternative : alternatives) {
        const double whole = usageWeight(countOf(alternative.pinyin, alternative.text));
        double lift = 0;
        if (pairSources && !probes.empty() && !alternative.text.empty()) lift = firstBoost(probes, alternative.text);

        double sum = 0;
        int scored = 0;
        size_t offset = 0;
        for (size_t k = 0; k < alternative.composedSegments.size(); ++k) {
            const auto& segment = alternative.composedSegments[k];
            const size_t length = unicode::graphemes(segment.text).size();
            if (offset + length > firstCharacters.size()) break;
            const bool covers = std::any_of(differs.begin() + ptrdiff_t(offset),
                                            differs.begin() + ptrdiff_t(offset + length), [](bool d) { return d; });
            if (covers) {
                sum += usageWeight(countOf(segment.pinyin, segment.text));
                scored += 1;
                if (pairSources) {
                    const auto previous =
                        k == 0 ? probes : std::vector<std::string>{alternative.composedSegments[k - 1].text};
                    lift = std::max(lift, firstBoost(previous, segment.text));
                }
            }
            offset += length;
        }
        const double average = scored == 0 ? 0.0 : sum * 0.75 / scored;
        const double value =
            std::min(std::log(1.0 + lift / 4.2) + std::log(1.0 + std::max(average, whole) * factor), std::log(2.0));
        if (value > 0) weights[alternative.id] = value;
    }
    return weights;
}

}  // namespace pinloom
