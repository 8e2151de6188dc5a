// The engine's English word list and text rules: the words a typed letter string completes or names
// exactly, which texts count as English words, the personal-dictionary readings ("@en:" plus two
// letters) of learned English words, e-mail addresses and imported letter-and-digit combinations, the
// likely next letter after a prefix, and the order of spellings that differ only in case. The list is
// "english.tsv" of the resource folder (CoreResources), read once on first use; without it every
// look-up is empty. Static and callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pinloom {

class EnglishLexicon {
public:
    static constexpr int minimumWordLetters = 3;
    static constexpr const char* resourceFilename = "english.tsv";
    static constexpr size_t maximumQueryBytes = 128;

    // The words of the line whose key is exactly `query` (a folded letter string), in file order. With
    // `exactOnly`, only the line's first word and only when it folds back to the query. Empty for an
    // empty query, one over 128 bytes, an unknown key or a missing list.
    static std::vector<std::string> matches(std::string_view query, bool exactOnly);
    // The folded text names a word of the list exactly.
    static bool isKnownWord(std::string_view text);
    // Exactly two bytes whose lower-cased form is one of the common two-letter acronyms ("id", "ok").
    static bool isCommonShortAcronym(std::string_view text);

    // Not empty, starts and ends with a letter, and every character is a Latin letter (one whose
    // case- and diacritic-folded form keeps an ASCII letter) or one of space, '-', '_', '\'', U+2019.
    static bool isAlphabeticText(std::string_view text);
    // Fewer than three letters and alphabetic text.
    static bool isShortEnglishWord(std::string_view text);
    // At least three letters anywhere in the text.
    static bool hasMinimumLetters(std::string_view text);
    // Folded case- and diacritic-insensitively, keeping only 'a'...'z'.
    static std::string normalized(std::string_view text);

    // The reading of a learned English word or e-mail address: "@en:" and its first two folded
    // letters; absent for texts outside 1...128 bytes, non-words and short words.
    static std::optional<std::string> historyKey(std::string_view text);
    // The reading of an imported combination of ASCII letters and digits (at least one of each,
    // with spaces, '-', '_', '\'' or U+2019 between): "@en:" and its first two letters lower-cased.
    static std::optional<std::string> importedCombinationKey(std::string_view text);

    // How likely each letter 'a'...'z' comes next after the folded prefix: the words of the prefix's
    // line weigh 1/(i+1) by position i, the extra words 0.6/(i+1); normalised to sum 1. Empty when no
    // word continues the prefix.
    static std::map<uint8_t, double> nextLetterProbabilities(std::string_view prefix,
                                                             const std::vector<std::string>& extraWords);

    // Among elements whose spellings differ only in letter case, moves those that begin with the typed
    // text in its own case (diacritics folded, ASCII letters kept) ahead of the others, within the
    // positions the group already holds. Other elements keep their places.
    template <class T, class Spelling>
    static std::vector<T> prioritizeMatchingCase(std::vector<T> list, std::string_view typed, Spelling spelling);

    // Diacritics folded, letter case kept, only ASCII letters of both cases left.
    static std::string caseKeepingLetters(std::string_view text);

private:
    static std::string plainLowercased(std::string_view text);
};

template <class T, class Spelling>
std::vector<T> EnglishLexicon::prioritizeMatchingCase(std::vector<T> list, std::string_view typed, Spelling spelling) {
    if (list.size() < 2) return list;
    std::unordered_map<std::string, std::vector<size_t>> groups;
    std::vector<std::string> order;  // group keys by first position, so the walk is deterministic
    for (size_t i = 0; i < list.size(); ++i) {
        std::string key = plainLowercased(std::string(spelling(list[i])));
        auto [it, inserted] = groups.try_emplace(key);
        if (inserted) order.push_back(key);
        it->second.push_back(i);
    }
    if (order.size() == list.size()) return list;
    const std::string foldedTyped = caseKeepingLetters(typed);
    std::vector<T> result = list;
    for (const auto& key : order) {
        const auto& positions = groups[key];
        if (positions.size() < 2) continue;
        const std::string first(spelling(list[positions.front()]));
        const bool isAddress = first.find('@') != std::string_view::npos;
        const std::string_view prefix = isAddress ? typed : std::string_view(foldedTyped);
        std::vector<size_t> fitting, others;
        for (size_t position : positions) {
            const std::string text(spelling(list[position]));
            std::string folded = isAddress ? text : caseKeepingLetters(text);
            (std::string_view(folded).starts_with(prefix) ? fitting : others).push_back(position);
        }
        fitting.insert(fitting.end(), others.begin(), others.end());
        for (size_t k = 0; k < positions.size(); ++k) result[positions[k]] = list[fitting[k]];
    }
    return result;
}

}  // namespace pinloom
