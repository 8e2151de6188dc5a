// Word counts of running text: every Han run of the text is split into dictionary words (the most
// probable split by the system words' probabilities) and the words are counted, as are the pairs
// of words that follow each other inside a run. The texts read are technical writing (translated
// manual pages, a system administration guide), which speaks of files, windows and settings far
// more than the general text the language models were trained on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dictdata/SystemWords.h"

namespace pinloom::dictdata {

class TextWordCounts {
public:
    explicit TextWordCounts(const SystemWords& words) : words_(words) {}

    // Any UTF-8 text; ill-formed text is skipped whole.
    void addText(std::string_view text);

    // ln (count / total count) by word text.
    std::unordered_map<std::string, double> lnProbabilities() const;
    // Pairs of words counted at least `minimumCount` times, with ln (pair count / first word's count).
    std::map<std::pair<std::string, std::string>, double> pairConditionals(int64_t minimumCount) const;

    // Adjacent characters of the counted runs: across the boundary of two words, and inside words.
    struct CharacterPair {
        char32_t first = 0;
        char32_t second = 0;
        int64_t acrossWords = 0;
        int64_t insideWords = 0;
        bool operator==(const CharacterPair&) const = default;
    };
    // Sorted by (first, second).
    std::vector<CharacterPair> characterPairs() const;

    int64_t characters() const { return characters_; }
    int64_t words() const { return total_; }

private:
    void addRun(const std::u32string& run);
    const SystemWords& words_;
    std::unordered_map<std::string, int64_t> counts_;
    std::map<std::pair<std::string, std::string>, int64_t> pairs_;
    std::unordered_map<uint64_t, std::pair<int64_t, int64_t>> characterPairs_;  // (across, inside)
    int64_t characters_ = 0;
    int64_t total_ = 0;
};

}  // namespace pinloom::dictdata
