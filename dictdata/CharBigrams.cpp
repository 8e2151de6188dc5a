/*
 * Turns word and word-pair probabilities into scores for pairs of Han characters. Words go in
 * first, because addBigram() refers to them by the index that addWord() returns. The add methods
 * collect explicit pair weight alongside per-character back-off and outgoing sums. weightedPairs()
 * combines these, and pairs() and associations() turn its result into logarithmic scores filtered
 * by a floor.
 */
#include "dictdata/CharBigrams.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>

namespace pinloom::dictdata {

namespace {
// The first character takes the high 32 bits, so order matters and weightedPairs() can split the
// key again.
uint64_t key(char32_t a, char32_t b) { return (uint64_t(a) << 32) | b; }
}  // namespace

uint32_t CharBigramModel::addWord(std::string_view text, double probability, double backoff) {
    auto scalars = unicode::scalars(text);
    Word w;
    w.probability = probability;
    w.backoff = backoff;
    if (!scalars.empty() && probability > 0) {
        if (unicode::isHan(scalars.front())) w.first = scalars.front();
        if (unicode::isHan(scalars.back())) w.last = scalars.back();
        for (size_t i = 1; i < scalars.size(); ++i) {
            if (!unicode::isHan(scalars[i - 1]) || !unicode::isHan(scalars[i])) continue;
            pairs_[key(scalars[i - 1], scalars[i])].joint += probability * inWordWeight_;
            explicitOut_[scalars[i - 1]] += probability * inWordWeight_;
        }
        if (w.last) backoffOut_[w.last] += probability * backoff;
        if (w.first) unigramIn_[w.first] += probability;
    }
    // Words without usable text or probability are stored too, so that indices keep matching the
    // order of the calls.
    words_.push_back(w);
    return uint32_t(words_.size() - 1);
}

void CharBigramModel::addBigram(uint32_t first, uint32_t second, double probability) {
    if (first >= words_.size() || second >= words_.size() || !(probability > 0)) return;
    const Word& a = words_[first];
    const Word& b = words_[second];
    if (!a.last || !b.first) return;
    Pair& p = pairs_[key(a.last, b.first)];
    double joint = a.probability * probability;
    // What back-off alone would give this word pair. It is recorded so that weightedPairs() can
    // subtract it and not count the pair twice: with a at 0.1, back-off 0.4 and b at 0.2 it is
    // 0.008.
    double covered = a.probability * a.backoff * b.probability;
    p.joint += joint;
    p.correction += covered;
    explicitOut_[a.last] += joint;
    correctionOut_[a.last] += covered;
}

void CharBigramModel::addPairEvidence(char32_t first, char32_t second, double weight) {
    if (!(weight > 0) || !unicode::isHan(first) || !unicode::isHan(second)) return;
    pairs_[key(first, second)].joint += weight;
    explicitOut_[first] += weight;
}

std::vector<CharBigramModel::Weighted> CharBigramModel::weightedPairs() const {
    double unigramTotal = 0;
    for (const auto& [c, p] : unigramIn_) unigramTotal += p;
    auto get = [](const std::unordered_map<char32_t, double>& m, char32_t c) {
        auto it = m.find(c);
        return it == m.end() ? 0.0 : it->second;
    };
    std::vector<Weighted> out;
    out.reserve(pairs_.size());
    for (const auto& [k, p] : pairs_) {
        char32_t c1 = char32_t(k >> 32), c2 = char32_t(k & 0xFFFFFFFF);
        double backoff = get(backoffOut_, c1);
        // Clamped at zero so that a correction larger than the back-off mass cannot eat into the
        // explicit weight.
        double mass = get(explicitOut_, c1) + std::max(0.0, backoff * unigramTotal - get(correctionOut_, c1));
        double joint = p.joint + std::max(0.0, backoff * get(unigramIn_, c2) - p.correction);
        if (!(mass > 0) || !(joint > 0)) continue;
        out.push_back({c1, c2, joint, mass});
    }
    // Sorted, so that sums over the pairs and the output do not depend on the hash order.
    std::sort(out.begin(), out.end(), [](const Weighted& a, const Weighted& b) {
        return a.char1 != b.char1 ? a.char1 < b.char1 : a.char2 < b.char2;
    });
    return out;
}

std::vector<CharBigram> CharBigramModel::pairs(double floor) const {
    std::vector<CharBigram> out;
    for (const auto& w : weightedPairs()) {
        double ln = std::log(std::min(1.0, w.joint / w.mass));
        if (ln >= floor) out.push_back({w.char1, w.char2, ln});
    }
    return out;
}

std::vector<CharBigram> CharBigramModel::associations(double shift, double floor) const {
    auto weighted = weightedPairs();
    std::unordered_map<char32_t, double> into;  // pair weight ending in c
    double total = 0;
    for (const auto& w : weighted) {
        into[w.char2] += w.joint;
        total += w.joint;
    }
    std::vector<CharBigram> out;
    for (const auto& w : weighted) {
        double conditional = std::log(std::min(1.0, w.joint / w.mass));
        // Measures how much likelier the second character is after the first than at the end of
        // pairs overall. A conditional of 0.5 against a share of 0.25 gives ln 2, about 0.69; a
        // shift of -1 makes that -0.31, and anything above zero is cut to zero.
        double score = std::min(0.0, conditional - std::log(into[w.char2] / total) + shift);
        if (score >= floor) out.push_back({w.char1, w.char2, score});
    }
    return out;
}

}  // namespace pinloom::dictdata
