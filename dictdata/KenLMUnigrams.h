// The unigrams of a binary trigram model in the quantized-trie layout that libime's language-model
// package ships (zh_CN.lm): the vocabulary strings and each word's log10 probability. The layout
// is undocumented and read only for the pinned package version; every offset is checked against the
// file and the reader verifies the model's own invariants before trusting it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace pinloom::dictdata {

struct KenLMUnigramTable {
    std::unordered_map<std::string, double> log10Prob;  // word -> log10 P(word); "<unk>" left out
    int64_t vocabularySize = 0;                           // words in the model, "<unk>" included
    int64_t bigramCount = 0;
    double probabilityMass = 0;                           // sum of 10^log10P over the vocabulary
};

// Throws DictDataError (malformedSource) when the file is not this layout or a check fails:
// header text and order 3, the vocabulary and record arrays inside the file, one string per word,
// non-decreasing bigram pointers ending at the bigram count, a probability mass in (0.5, 1].
KenLMUnigramTable readKenLMUnigrams(std::span<const uint8_t> file);

}  // namespace pinloom::dictdata
