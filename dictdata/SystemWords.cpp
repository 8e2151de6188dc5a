#include "dictdata/SystemWords.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "platform/Unicode.h"

#include <cmath>
#include <limits>

namespace pinloom::dictdata {

SystemWords::SystemWords(const std::vector<DictionaryReading>& readings,
                         const std::unordered_map<std::string, double>& openGramLnProb,
                         const std::unordered_map<std::string, double>& libimeLog10Prob,
                         const std::unordered_map<std::string, double>& countLnProb) {
    words_.reserve(readings.size());
    for (const auto& r : readings) {
        // Without counts the models' estimate stands alone.
        const double countShare =
            countLnProb.empty() ? 0.0 : r.syllables.size() == 1 ? kSingleCharacterCountShare : kCountShare;
        SystemWord w{r.text, r.syllables, kUnseenWordLnProb, FrequencySource::unseen};
        if (auto it = openGramLnProb.find(r.text); it != openGramLnProb.end()) {
            w.lnProb = it->second;
            if (auto lb = libimeLog10Prob.find(r.text); lb != libimeLog10Prob.end()) {
                const double libime = kLibimeScale * (std::log(10.0) * lb->second) + kLibimeSharedShift;
                w.lnProb = std::log(kOpenGramShare * std::exp(w.lnProb) + (1.0 - kOpenGramShare) * std::exp(libime));
            }
            w.source = FrequencySource::openGram;
            ++report_.fromOpenGram;
        } else if (auto lb = libimeLog10Prob.find(r.text); lb != libimeLog10Prob.end()) {
            w.lnProb = kLibimeScale * (std::log(10.0) * lb->second) + kLibimeShift;
            w.source = FrequencySource::libime;
            ++report_.fromLibime;
        }
        if (countShare > 0) {
            // The mixture (1 - share) x P_models + share x P_counts; a word without a count takes
            // only the first part.
            if (auto c = countLnProb.find(r.text); c != countLnProb.end()) {
                const double models = w.source == FrequencySource::unseen ? 0.0 : (1.0 - countShare) * std::exp(w.lnProb);
                w.lnProb = std::log(models + countShare * std::exp(c->second));
                if (w.source == FrequencySource::unseen) {
                    w.source = FrequencySource::wordCounts;
                    ++report_.fromCountsOnly;
                }
            } else if (w.source != FrequencySource::unseen) {
                w.lnProb += std::log(1.0 - countShare);
            }
        }
        if (w.source == FrequencySource::unseen) ++report_.unseen;
        if (w.source != FrequencySource::unseen) w.lnProb += std::log(10.0) * r.readingLog10;
        size_t index = words_.size();
        auto [it, added] = best_.try_emplace(w.text, index);
        if (!added) {
            const auto& held = words_[it->second];
            if (w.lnProb > held.lnProb || (w.lnProb == held.lnProb && w.syllables < held.syllables)) it->second = index;
        }
        longestWordScalars_ = std::max(longestWordScalars_, r.syllables.size());
        words_.push_back(std::move(w));
    }
}

uint8_t SystemWords::frequencyByte(double lnProb) {
    return BinaryFormat::quantize(kFrequencyScale * lnProb + kFrequencyOffset, BinaryFormat::defaultLogProbFloor);
}

uint8_t SystemWords::entryFrequencyByte(const SystemWord& word) {
    return frequencyByte(word.syllables.size() == 1 ? word.lnProb + kSingleCharacterBonus : word.lnProb);
}

const SystemWord* SystemWords::bestReading(std::string_view text) const {
    auto it = best_.find(std::string(text));
    return it == best_.end() ? nullptr : &words_[it->second];
}

std::optional<std::vector<uint16_t>> SystemWords::segmentReading(std::string_view text) const {
    auto scalars = unicode::scalars(text);
    size_t n = scalars.size();
    if (n == 0) return std::nullopt;
    // best[i]: the most probable split of the first i characters; ties keep fewer words.
    constexpr double none = -std::numeric_limits<double>::infinity();
    std::vector<double> score(n + 1, none);
    std::vector<int> words(n + 1, 0);
    std::vector<const SystemWord*> last(n + 1, nullptr);
    score[0] = 0;
    for (size_t end = 1; end <= n; ++end) {
        for (size_t len = 1; len <= std::min(end, longestWordScalars_); ++len) {
            size_t start = end - len;
            if (score[start] == none) continue;
            std::vector<char32_t> piece(scalars.begin() + long(start), scalars.begin() + long(end));
            const SystemWord* w = bestReading(unicode::fromScalars(piece));
            if (!w) continue;
            double s = score[start] + w->lnProb;
            if (s > score[end] || (s == score[end] && words[start] + 1 < words[end])) {
                score[end] = s;
                words[end] = words[start] + 1;
                last[end] = w;
            }
        }
    }
    if (score[n] == none) return std::nullopt;
    std::vector<const SystemWord*> path;
    for (size_t end = n; end > 0; end -= last[end]->syllables.size()) path.push_back(last[end]);
    std::vector<uint16_t> syllables;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        syllables.insert(syllables.end(), (*it)->syllables.begin(), (*it)->syllables.end());
    return syllables;
}

}  // namespace pinloom::dictdata
