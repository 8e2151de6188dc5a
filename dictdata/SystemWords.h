// The words of the system dictionary with their probabilities: the word list's (word, reading)
// rows, each given ln P(word, reading) from the open-gram unigrams, or, for words open-gram lacks,
// from libime's unigrams mapped onto the open-gram scale, split over the readings by the word
// list's reading weights. Also the look-ups the other resources need (best reading of a text,
// segmentation of a Han run into dictionary words).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dictdata/WordList.h"

namespace pinloom::dictdata {

// The stored log-probability is ln P + this offset: raw natural-log probabilities put most words
// below the quantizer's floor of -12, where they would all tie at 0. Measured on the evaluation set
// with the sentence decoder (top-1): offset 0 35.0%, 2 44.2%, 3 46.2%, 4 46.5%, 5 46.1%, 6 43.6%;
// scaling instead (0.6, 0.75) did worse.
inline constexpr double kFrequencyOffset = 4.0;
// libime's unigrams are continuation probabilities on another scale. The slope is the least-squares
// fit over the words both models hold; the shift is set below the fit's -1.45 because words only
// libime knows are rarer than the fit suggests (top-1: shift 0 39.4%, -1.45 44.5%, -3 46.4%, -4 and
// lower 46.5%).
inline constexpr double kLibimeScale = 0.95;
inline constexpr double kLibimeShift = -4.0;
// Words neither model holds (rare characters, idioms): below the floor, so they never outrank a
// word with evidence.
inline constexpr double kUnseenWordLnProb = -20.0;

enum class FrequencySource : uint8_t { openGram, libime, unseen };

struct SystemWord {
    std::string text;
    std::vector<uint16_t> syllables;
    double lnProb = 0;  // ln P(text, reading)
    FrequencySource source = FrequencySource::unseen;
    bool operator==(const SystemWord&) const = default;
};

struct FrequencyReport {
    int64_t fromOpenGram = 0;
    int64_t fromLibime = 0;
    int64_t unseen = 0;
    bool operator==(const FrequencyReport&) const = default;
};

class SystemWords {
public:
    // `openGramLnProb`: word -> ln P; `libimeLog10Prob`: word -> log10 P.
    SystemWords(const std::vector<DictionaryReading>& readings,
                const std::unordered_map<std::string, double>& openGramLnProb,
                const std::unordered_map<std::string, double>& libimeLog10Prob);

    const std::vector<SystemWord>& words() const { return words_; }
    const FrequencyReport& report() const { return report_; }

    // The stored frequency byte of a word: quantized ln P + offset against the floor -12.
    static uint8_t frequencyByte(double lnProb);

    // The most probable reading of exactly this text, if the dictionary has the text.
    const SystemWord* bestReading(std::string_view text) const;

    // The most probable split of a Han text into dictionary words (the product of the words'
    // probabilities), as one syllable path; nullopt when some part is in no word.
    std::optional<std::vector<uint16_t>> segmentReading(std::string_view text) const;

private:
    std::vector<SystemWord> words_;
    std::unordered_map<std::string, size_t> best_;  // text -> index of its most probable reading
    size_t longestWordScalars_ = 0;
    FrequencyReport report_;
};

}  // namespace pinloom::dictdata
