// The small rules for English and other Latin words that the bar's English source and the session's
// English mode share: the personal reading of a query, the English item, the normalised key of a
// word and the filters and order of learned English usage.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PinloomCore/dict/CandidateUsage.h"
#include "PinloomCore/model/CandidateItem.h"

namespace pinloom::bar {

// "@en:" and the first two letters "a"-"z" of a query (fewer when it has fewer).
std::string englishReading(std::string_view query);
// The letters "a"-"z" of a text.
int asciiLowerCount(std::string_view text);
// The "english:" item of a word: English with the "英" badge, or a learned code without one.
CandidateItem englishItem(const std::string& word, bool learnedCode, const std::string& reading);

// An address-like key ("@" inside) lower-cased; any other key folded and kept to "a"-"z".
std::string normalizedEnglishKey(std::string_view key);
// Learned English usage entries that match a query: not a short English word, and the normalised
// key equal to the query (or starting with it, with completions).
std::vector<std::pair<std::string, CandidateUsage>> englishUsageMatches(
    const std::map<std::string, CandidateUsage>& entries, std::string_view query, bool includingCompletions);
// Count, then later use (a NaN never moves ahead), then key; stable.
void sortEnglishUsage(std::vector<std::pair<std::string, CandidateUsage>>& entries);
// Personal literal words completing a query: lower-cased prefix match, not the query as typed, not
// a short English word.
std::vector<std::pair<std::string, CandidateUsage>> literalWordMatches(
    const std::map<std::string, CandidateUsage>& words, std::string_view query);

}  // namespace pinloom::bar
