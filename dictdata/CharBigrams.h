// Character-pair statistics derived from a word language model: joint weights of adjacent Han
// characters inside words (weighted by P(word) times a chosen factor) and across word boundaries (P(w1) P(w2 | w1) for the
// explicit word bigrams, plus the back-off mass P(w1) bow(w1) P(w2) of the pairs the model leaves to
// back-off), turned into ln P(c2 | c1) or into an association score of the pair.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pinloom::dictdata {

struct CharBigram {
    uint32_t char1 = 0;
    uint32_t char2 = 0;
    double lnProb = 0;  // ln P(char2 | char1), or the association score of associations()
    bool operator==(const CharBigram&) const = default;
};

class CharBigramModel {
public:
    // `inWordWeight` scales the evidence of the pairs inside words against that of the pairs across
    // word boundaries.
    explicit CharBigramModel(double inWordWeight = 1.0) : inWordWeight_(inWordWeight) {}

    // Every word of the model with its unigram probability and back-off weight, before any bigram.
    // Returns the word's handle for addBigram.
    uint32_t addWord(std::string_view text, double probability, double backoff);
    // P(second | first) of an explicit word bigram, by the handles of addWord.
    void addBigram(uint32_t first, uint32_t second, double probability);

    // Evidence of one character pair from elsewhere (counted text), on the scale of the words'
    // probabilities.
    void addPairEvidence(char32_t first, char32_t second, double weight);

    // Pairs with explicit evidence whose ln P(c2 | c1) is at least `floor`, sorted by (c1, c2).
    std::vector<CharBigram> pairs(double floor) const;
    // The same pairs scored by how much more often c2 follows c1 than it occurs after any
    // character: ln P(c2 | c1) - ln P(c2) + shift, at most 0 (in `lnProb`); those at or above
    // `floor`, sorted by (c1, c2). P(c2) is c2's share of all the pair weight.
    std::vector<CharBigram> associations(double shift, double floor) const;

private:
    struct Weighted {
        char32_t char1 = 0;
        char32_t char2 = 0;
        double joint = 0;  // weight of the pair
        double mass = 0;  // weight of every pair starting with char1
    };
    std::vector<Weighted> weightedPairs() const;

    struct Word {
        char32_t first = 0;  // 0 when the text does not start with a Han character
        char32_t last = 0;  // 0 when it does not end with one
        double probability = 0;
        double backoff = 0;
    };
    struct Pair {
        double joint = 0;  // explicit evidence
        double correction = 0;  // back-off mass already covered by explicit bigrams
    };
    double inWordWeight_ = 1.0;
    std::vector<Word> words_;
    std::unordered_map<uint64_t, Pair> pairs_;
    std::unordered_map<char32_t, double> backoffOut_;  // sum of P(w1) bow(w1) over words ending in c
    std::unordered_map<char32_t, double> unigramIn_;  // sum of P(w2) over words starting with c
    std::unordered_map<char32_t, double> explicitOut_;  // sum of joint over pairs starting with c
    std::unordered_map<char32_t, double> correctionOut_;
};

}  // namespace pinloom::dictdata
