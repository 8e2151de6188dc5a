/*
 * Turns word-list rows into words with natural-log probabilities and answers look-ups over them.
 * The constructor does the whole build: row by row it blends the sources, applies the reading
 * weight, and then enters the row in best_, which holds indexes into words_. segmentReading builds
 * on segmentWords, and that on bestReading. The pointers handed out lead into words_, so they must
 * not outlive this object.
 */
#include "dictdata/SystemWords.h"

#include "PinloomCore/dict/BinaryFormat.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pinloom::dictdata {

SystemWords::SystemWords(const std::vector<DictionaryReading>& readings,
                         const std::unordered_map<std::string, double>& openGramLnProb,
                         const std::unordered_map<std::string, double>& libimeLog10Prob,
                         const std::unordered_map<std::string, double>& countLnProb,
                         const std::unordered_map<std::string, double>& textLnProb) {
    words_.reserve(readings.size());
    for (const auto& r : readings) {
        const bool single = r.syllables.size() == 1;
        // Without a count source its share stays with the models.
        const double countShare = countLnProb.empty() ? 0.0 : single ? kSingleCharacterCountShare : kCountShare;
        const double textShare = textLnProb.empty() ? 0.0 : single ? kSingleCharacterTextShare : kTextShare;
        SystemWord w{r.text, r.syllables, kUnseenWordLnProb, FrequencySource::unseen};
        if (auto it = openGramLnProb.find(r.text); it != openGramLnProb.end()) {
            w.lnProb = it->second;
            if (auto lb = libimeLog10Prob.find(r.text); lb != libimeLog10Prob.end()) {
                // The models are averaged as probabilities, not as logarithms. With ln P -8 from
                // open-gram and log10 P -4 from libime, the latter maps to 0.95 x -9.21 = -8.75,
                // and ln(0.1 x e^-8 + 0.9 x e^-8.75) gives -8.64.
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
        if (countShare > 0 || textShare > 0) {
            // The mixture (1 - shares) x P_models + the shares of the counts; a source without the
            // word adds nothing.
            double p = w.source == FrequencySource::unseen ? 0.0 : (1.0 - countShare - textShare) * std::exp(w.lnProb);
            bool counted = false;
            if (auto c = countLnProb.find(r.text); countShare > 0 && c != countLnProb.end()) {
                p += countShare * std::exp(c->second);
                counted = true;
            }
            if (auto t = textLnProb.find(r.text); textShare > 0 && t != textLnProb.end()) {
                p += textShare * std::exp(t->second);
                counted = true;
            }
            // The logarithm of 0 would be minus infinity, so a word without any source keeps
            // kUnseenWordLnProb.
            if (p > 0) w.lnProb = std::log(p);
            if (w.source == FrequencySource::unseen && counted) {
                w.source = FrequencySource::wordCounts;
                ++report_.fromCountsOnly;
            }
        }
        if (w.source == FrequencySource::unseen) ++report_.unseen;
        // Must come before the comparison below, which ranks the readings of a text by the
        // weighted value. A readingLog10 of -1 takes off 2.30; unseen rows stay level at -20.
        if (w.source != FrequencySource::unseen) w.lnProb += std::log(10.0) * r.readingLog10;
        size_t index = words_.size();
        auto [it, added] = best_.try_emplace(w.text, index);
        if (!added) {
            const auto& held = words_[it->second];
            // Equal probabilities go to the smaller syllable path, so the choice does not depend
            // on the order of the rows.
            if (w.lnProb > held.lnProb || (w.lnProb == held.lnProb && w.syllables < held.syllables)) it->second = index;
        }
        longestWordScalars_ = std::max(longestWordScalars_, r.syllables.size());
        words_.push_back(std::move(w));
    }
}

// ln P -8 becomes 1.25 x -8 + 6 = -4 before quantizing. The floor of -12 is reached at ln P -14.4,
// so unseen words at -20 fall below it.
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

// Empty text gives nullopt too, since its path holds no words.
std::optional<std::vector<uint16_t>> SystemWords::segmentReading(std::string_view text) const {
    auto path = segmentWords(text);
    if (path.empty()) return std::nullopt;
    std::vector<uint16_t> syllables;
    for (const SystemWord* w : path) syllables.insert(syllables.end(), w->syllables.begin(), w->syllables.end());
    return syllables;
}

std::vector<const SystemWord*> SystemWords::segmentWords(std::string_view text) const {
    auto scalars = unicode::scalars(text);
    size_t n = scalars.size();
    if (n == 0) return {};
    // best[i]: the most probable split of the first i characters; ties keep fewer words.
    constexpr double none = -std::numeric_limits<double>::infinity();
    std::vector<double> score(n + 1, none);
    std::vector<int> words(n + 1, 0);
    std::vector<const SystemWord*> last(n + 1, nullptr);
    score[0] = 0;
    std::string piece;
    for (size_t end = 1; end <= n; ++end) {
        for (size_t len = 1; len <= std::min(end, longestWordScalars_); ++len) {
            size_t start = end - len;
            // No split into words ends at this start, so nothing can be built on it.
            if (score[start] == none) continue;
            piece =
                unicode::fromScalars(std::vector<char32_t>(scalars.begin() + long(start), scalars.begin() + long(end)));
            const SystemWord* w = bestReading(piece);
            if (!w) continue;
            double s = score[start] + w->lnProb;
            if (s > score[end] || (s == score[end] && words[start] + 1 < words[end])) {
                score[end] = s;
                words[end] = words[start] + 1;
                last[end] = w;
            }
        }
    }
    if (score[n] == none) return {};
    std::vector<const SystemWord*> path;
    // Steps back by syllable count as if it were the length in characters, which needs one
    // syllable per character; WordList::addLine drops rows that break this.
    for (size_t end = n; end > 0; end -= last[end]->syllables.size()) path.push_back(last[end]);
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace pinloom::dictdata
