// English and other Latin words typed while the input method is in Chinese mode: the personal Latin
// words that complete a literal input, the exact English word and a folded item for its completions
// placed among the Chinese candidates, and the raw keys kept as typed after a held segment.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

// The English matches of a query in Chinese mode: the exact word, the other English words (the
// English aliases first) and the learned Latin codes.
struct LatinMatches {
    std::optional<CandidateItem> exact;
    std::vector<CandidateItem> completions;
    std::vector<CandidateItem> literalWords;
};
LatinMatches chineseModeLatinMatches(const BarContext& context, std::string_view query, std::string_view typedInput,
                                     const std::vector<CandidateItem>& englishAliases);

// `into` with the learned Latin words, the exact English word and the folded English item inserted
// at their places (the completions at the end when no folded item is made).
std::vector<CandidateItem> insertingLatinMatches(const BarContext& context, std::vector<CandidateItem> into,
                                                 std::string_view query, std::string_view typedInput,
                                                 const std::vector<CandidateItem>& englishAliases);

// Learned Latin words that complete a literal input of at least three letters.
std::vector<CandidateItem> literalUserWordCompletions(const BarContext& context, std::string_view literal);

// The Latin matches of the raw keys among the draft's candidates; then the two facts about them
// that the segment candidates read.
void addLatinMatches(const BarContext& context, BarDraft& draft);

// After a held segment, the keys as typed when they read as letters rather than syllables: at index
// 1 behind a candidate of exactly typed syllables, else in front.
void addRawLatinItem(const BarContext& context, BarDraft& draft);
// The same after a lone key, when the key is too short for an English word.
void addLoneKeyRawLatinItem(const BarContext& context, std::vector<CandidateItem>& all, const std::string& raw,
                            const std::string& typed);

}  // namespace pinloom::bar
