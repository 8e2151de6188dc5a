// The unigrams and bigrams of a binary trigram model in the quantized-trie layout that libime's
// language-model package ships (zh_CN.lm): the vocabulary strings, each word's log10 probability and
// back-off weight, and the log10 P(word | previous word) of the explicit bigrams. The layout is undocumented and read only
// for the pinned package version; every offset is checked against the file and the reader verifies
// the model's own invariants before trusting it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace pinloom::dictdata {

struct KenLMUnigramTable {
    std::unordered_map<std::string, double> log10Prob;  // word -> log10 P(word); "<unk>" left out
    int64_t vocabularySize = 0;  // words in the model, "<unk>" included
    int64_t bigramCount = 0;
    double probabilityMass = 0;  // sum of 10^log10P over the vocabulary
    std::vector<std::string> words;  // by word ID, "<unk>" first
    std::vector<double> log10ById;  // log10 P(word) by word ID
    std::vector<double> log10BackoffById;  // log10 back-off weight by word ID
};

struct KenLMBigram {
    uint32_t previous = 0;  // word IDs of the table
    uint32_t word = 0;
    double log10Prob = 0;  // log10 P(word | previous)
    bool operator==(const KenLMBigram&) const = default;
};

// Throws DictDataError (malformedSource) when the file is not this layout or a check fails:
// header text and order 3, the vocabulary and record arrays inside the file, one string per word,
// non-decreasing bigram pointers ending at the bigram count, a probability mass in (0.5, 1].
KenLMUnigramTable readKenLMUnigrams(std::span<const uint8_t> file);

// The explicit bigrams of the same file, grouped by `word` in ID order. Throws DictDataError
// (malformedSource) unless every group lists its previous words in strictly rising ID order inside
// the vocabulary, every probability is finite and at most 1, and the probabilities after each
// previous word sum to at most 1.
std::vector<KenLMBigram> readKenLMBigrams(std::span<const uint8_t> file, const KenLMUnigramTable& unigrams);

}  // namespace pinloom::dictdata
