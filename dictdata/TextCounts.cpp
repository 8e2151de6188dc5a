/*
 * Cuts text into Han runs, splits each run with SystemWords::segmentWords and adds up words, word
 * pairs and character pairs, from which the const methods derive their tables. Counts accumulate
 * over calls of addText. The SystemWords object is held by reference and must outlive this one.
 */
#include "dictdata/TextCounts.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pinloom::dictdata {

void TextWordCounts::addText(std::string_view text) {
    if (!unicode::isWellFormedUTF8(text)) return;
    std::u32string run;
    for (char32_t c : unicode::scalars(text)) {
        if (unicode::isHan(c)) {
            run.push_back(c);
        } else if (!run.empty()) {
            // A character that is not Han ends the run, so no pair is counted across punctuation,
            // spaces or Latin text.
            addRun(run);
            run.clear();
        }
    }
    if (!run.empty()) addRun(run);
}

void TextWordCounts::addRun(const std::u32string& run) {
    auto path = words_.segmentWords(unicode::fromScalars(std::vector<char32_t>(run.begin(), run.end())));
    if (path.empty()) {
        // Some character is in no word: the pieces between such characters count on their own.
        std::u32string piece;
        bool split = false;
        for (char32_t c : run) {
            // The cut falls at characters without a one-character entry. The pieces left consist
            // of characters that are words themselves, so each has a split and the recursion goes
            // one level deep.
            if (words_.bestReading(unicode::fromScalars({c}))) {
                piece.push_back(c);
                continue;
            }
            split = true;
            if (!piece.empty()) addRun(piece);
            piece.clear();
        }
        // Without a cut the piece would equal the run, and the call would repeat itself without
        // end.
        if (split && !piece.empty()) addRun(piece);
        return;
    }
    // Reached only by runs that have a split, so characters cut out above are not counted.
    characters_ += int64_t(run.size());
    size_t at = 0;
    for (const SystemWord* w : path) {
        const size_t length = w->syllables.size();
        // The key packs the left character into the high 32 bits and the right one into the low
        // 32. For words AB and C, the pair AB counts as inside and BC as across.
        for (size_t i = at + 1; i < at + length; ++i) ++characterPairs_[(uint64_t(run[i - 1]) << 32) | run[i]].second;
        if (at > 0) ++characterPairs_[(uint64_t(run[at - 1]) << 32) | run[at]].first;
        at += length;
    }
    const SystemWord* previous = nullptr;
    for (const SystemWord* w : path) {
        ++counts_[w->text];
        ++total_;
        if (previous) ++pairs_[{previous->text, w->text}];
        previous = w;
    }
}

std::vector<TextWordCounts::CharacterPair> TextWordCounts::characterPairs() const {
    std::vector<CharacterPair> out;
    out.reserve(characterPairs_.size());
    for (const auto& [key, counts] : characterPairs_)
        out.push_back({char32_t(key >> 32), char32_t(key & 0xFFFFFFFF), counts.first, counts.second});
    std::sort(out.begin(), out.end(), [](const CharacterPair& a, const CharacterPair& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    return out;
}

std::unordered_map<std::string, double> TextWordCounts::lnProbabilities() const {
    std::unordered_map<std::string, double> out;
    if (total_ == 0) return out;
    out.reserve(counts_.size());
    for (const auto& [text, count] : counts_) out.emplace(text, std::log(double(count) / double(total_)));
    return out;
}

// Each pair's first word was counted in the same pass, so at() finds it. A pair seen 3 times whose
// first word was seen 12 times gets ln 0.25 = -1.39.
std::map<std::pair<std::string, std::string>, double> TextWordCounts::pairConditionals(int64_t minimumCount) const {
    std::map<std::pair<std::string, std::string>, double> out;
    for (const auto& [pair, count] : pairs_) {
        if (count < minimumCount) continue;
        out.emplace(pair, std::log(double(count) / double(counts_.at(pair.first))));
    }
    return out;
}

}  // namespace pinloom::dictdata
