// The words of the system dictionary with their probabilities: the word list's (word, reading)
// rows, each given ln P(word, reading) from a mixture of the open-gram and libime unigrams (libime's
// mapped onto the open-gram scale), from either one where only one holds the word, mixed with a
// list of typing counts, split over the readings by the word list's reading weights. Also the look-ups the other resources need (best reading of a text,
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

// The stored log-probability is scale x ln P + offset: raw natural-log probabilities put most words
// below the quantizer's floor of -12, where they would all tie at 0. Measured on the evaluation set
// with the sentence decoder (top-1, open-gram frequencies alone, scale 1): offset 0 35.0%, 2 44.2%,
// 3 46.2%, 4 46.5%, 5 46.1%, 6 43.6%; scaling instead (0.6, 0.75) did worse. With libime's frequencies
// (share 0 below): 3 54.0%, 4 54.6%, 5 54.6%; with the pair scores and word-pair entries: 3 58.9%,
// 4 59.0%, 5 58.8%, 6 58.8%. A scale above 1 spreads the words' differences against the pair term
// the decoders add (with the pair table and single-character bonus as built now, scale/offset):
// 0.9/3 59.2%, 1.0/4 59.4%, 1.1/5 59.8%, 1.2/5 60.0%, 1.2/5.5 60.5%, 1.2/6 60.4%, 1.25/5.5 60.3%,
// 1.25/6 60.7%, 1.25/6.5 60.4%, 1.3/6 60.0%, 1.3/6.5 60.5%, 1.3/7 60.4%, 1.35/7 60.4%, 1.4/7.5 59.9%.
inline constexpr double kFrequencyScale = 1.25;
inline constexpr double kFrequencyOffset = 6.0;
// Added to the ln P of one-character entries of the word trie (not of the shape-code index): each
// word a sentence is split into costs the decoders a pair term, so single characters lose out to
// words of the same keys more than their probabilities say. Top-1 by bonus (scale 1.25, offset 6):
// 0.5 60.6%, 0.75 60.7%, 1 60.4%; (scale 1.2, offset 5.5): 0 60.2%, 0.5 60.3%, 0.75 60.5%, 1 60.3%,
// 1.5 60.0%; (scale 1, offset 4, in-word pairs in full): 0 59.0%, 1 59.3%, 2 59.2%. With the
// typing counts mixed in (share 0.07) the bonus matters less: 0 63.9%, 0.25 63.9%, 0.4 63.9%,
// 0.5 63.9%, 0.6 63.9%, 0.75 63.7%, 1 63.2%; with the one-character share 0.15: 0 64.1%,
// 0.25 64.1% (top-5 2477), 0.4 64.0%, 0.5 64.0%. Scale/offset re-checked with the counts:
// 1.2/5.5 63.2%, 1.25/5.5 62.8%, 1.25/6.5 62.9%, 1.3/6 63.1%, 1.3/6.5 62.8% against 1.25/6 63.7%.
inline constexpr double kSingleCharacterBonus = 0.25;
// libime's unigrams are on another scale: mapped as scale x ln P + shift. The slope is the
// least-squares fit over the words both models hold.
inline constexpr double kLibimeScale = 0.95;
// Words both models hold take ln(share x P_open-gram + (1 - share) x P_libime mapped with this
// shift). libime's model sees far more text and ranks this domain's words better; open-gram keeps
// a tenth. Top-1 by share, with the fit's shift -1.45: 1.0 (open-gram alone) 46.5%, 0.85 47.5%,
// 0.7 48.5%, 0.5 49.5%, 0.3 51.1%, 0 52.2% (log-linear mixing instead: 0.7 49.4%, 0.5 50.9%,
// 0.3 51.7%, 0.15 51.7%); with shift 0: 0.2 54.7%, 0.1 55.2%, 0.05 55.1%, 0 54.6%. By shift
// (share 0): -2.5 48.8%, -1.45 52.2%, -1 53.3%, 0 54.6%, 1 54.3%, 2 52.9%; by libime's slope
// (share 0, shift 0): 0.85 53.8%, 0.9 54.1%, 0.95 54.6%, 1.0 54.4%, 1.1 49.9%.
inline constexpr double kOpenGramShare = 0.1;
inline constexpr double kLibimeSharedShift = 0.0;
// Words only libime knows are rarer than the mapping suggests, so they take a lower shift
// (open-gram alone: shift 0 39.4%, -1.45 44.5%, -3 46.4%, -4 and lower 46.5%; with libime's
// frequencies: -3 54.5%, -4 54.6%, -6 54.6%).
inline constexpr double kLibimeShift = -4.0;
// Words neither model holds (rare characters, idioms): below the floor, so they never outrank a
// word with evidence.
inline constexpr double kUnseenWordLnProb = -20.0;

// Typing counts (pinyin_simp of rime-data-pinyin-simp, from Android's pinyin keyboard) mixed in
// as ln((1 - share) x P_models + share x P_counts), P_counts = count / total count (0 for a word
// without a count). They rank software words (链接, 控件, 演示, 视图) higher than the models do.
// Top-1 on the evaluation set by share (top-5 in brackets): 0 63.4% (2467), 0.05 63.6% (2469),
// 0.07 63.7% (2470), 0.1 63.6% (2474), 0.12 63.6% (2474), 0.15 62.9% (2479), 0.2 62.8% (2485),
// 0.3 63.1% (2491), 0.5 63.0% (2504); with P_counts raised or lowered (share 0.1): x e^0.5 62.8%,
// x e^1 63.2%, x e^-0.5 63.5%, x e^-1 63.3%, x e^-2 63.3%; a word without a count left as it
// is (share 0.1) 63.6%. One-character words take a larger share (below); with it and the
// single-character bonus at 0.25, words' share 0.07 64.1%.
inline constexpr double kCountShare = 0.07;
// Top-1 by the one-character share (words 0.07, bonus 0.75): 0 63.6%, 0.03 63.7%, 0.07 63.7%,
// 0.15 63.8%, 0.2 63.7%, 0.25 63.7%, 0.4 63.6%, 0.6 63.6%; (bonus 0.25) 0.1 63.9%, 0.15 64.1%.
inline constexpr double kSingleCharacterCountShare = 0.15;
// Word counts of running technical text (translated manual pages and a system administration guide,
// see TextCounts.h) mixed in the same way, beside the typing counts:
// P = (1 - shares) x P_models + count share x P_counts + text share x P_text. Technical writing
// knows the words of menus, files and settings (控件, 链接, 导出, 显示) and their company far better
// than the models' general text. Top-1 on the evaluation set by (word share, one-character share),
// without the text's word pairs and character pairs: (0, 0) 1922, (0.03, 0.03) 1967, (0.05, 0.05)
// 1989, (0.1, 0.05) 2023, (0.1, 0.1) 2040, (0.15, 0.15) 2079, (0.2, 0.2) 2106, (0.3, 0.3) 2152,
// (0.4, 0.4) 2185, (0.5, 0.5) 2216, (0.7, 0.7) 2251; (0.4, 0) 2072, (0.4, 0.05) 2098, (0.4, 0.15)
// 2136. The larger the share, the more the text's habits (它 for 他, 是 read as 市) take over
// ordinary sentences, which 60 everyday sentences written for the purpose and typed beside the
// evaluation show (they are not kept as an evaluation): with the word pairs (kTextPairMinCount)
// (0.15, 0.05) 2101, (0.2, 0.05) 2115, (0.3, 0.05) 2132, (0.4, 0.05) 2146, (0.3, 0) 2105 of 3000,
// while the everyday sentences, 49 of 60 first without the text, come first 50, 50, 48, 48, 48
// times. With the text's character pairs too (kTextCharacterPairShare): (0.2, 0.05) 2129,
// (0.2, 0.1) 2157, (0.2, 0.15) 2170, (0.2, 0.2) 2180, (0.25, 0.05) 2147, (0.25, 0.1) 2174,
// (0.25, 0.15) 2186, the everyday sentences 50, 50, 49, 49, 50, 50, 49. With the message
// catalogues of desktop programs as well (the text as read now): (0.2, 0.1) 2231, (0.25, 0.05)
// 2233, (0.25, 0.1) 2255, (0.25, 0.15) 2266, (0.3, 0.1) 2266, (0.35, 0.1) 2286, the everyday
// sentences 50, 50, 50, 50, 49, 48. The shares stay small enough that the models keep the
// everyday words.
inline constexpr double kTextShare = 0.25;
inline constexpr double kSingleCharacterTextShare = 0.1;

enum class FrequencySource : uint8_t { openGram, libime, wordCounts, unseen };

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
    int64_t fromCountsOnly = 0;  // in neither model, only in the counts
    bool operator==(const FrequencyReport&) const = default;
};

class SystemWords {
public:
    // `openGramLnProb`: word -> ln P; `libimeLog10Prob`: word -> log10 P.
    SystemWords(const std::vector<DictionaryReading>& readings,
                const std::unordered_map<std::string, double>& openGramLnProb,
                const std::unordered_map<std::string, double>& libimeLog10Prob,
                const std::unordered_map<std::string, double>& countLnProb = {},  // word -> ln P
                const std::unordered_map<std::string, double>& textLnProb = {});  // word -> ln P

    const std::vector<SystemWord>& words() const { return words_; }
    const FrequencyReport& report() const { return report_; }

    // The stored frequency byte of a log-probability: quantized scale x ln P + offset against the floor -12.
    static uint8_t frequencyByte(double lnProb);
    // The frequency byte of a word's trie entry: one-character words take the single-character bonus.
    static uint8_t entryFrequencyByte(const SystemWord& word);

    // The most probable reading of exactly this text, if the dictionary has the text.
    const SystemWord* bestReading(std::string_view text) const;

    // The most probable split of a Han text into dictionary words (the product of the words'
    // probabilities), as one syllable path; nullopt when some part is in no word.
    std::optional<std::vector<uint16_t>> segmentReading(std::string_view text) const;
    // The same split as the words' most probable readings; empty when some part is in no word.
    std::vector<const SystemWord*> segmentWords(std::string_view text) const;

private:
    std::vector<SystemWord> words_;
    std::unordered_map<std::string, size_t> best_;  // text -> index of its most probable reading
    size_t longestWordScalars_ = 0;
    FrequencyReport report_;
};

}  // namespace pinloom::dictdata
