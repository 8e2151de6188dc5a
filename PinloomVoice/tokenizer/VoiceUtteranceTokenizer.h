// Turns dictated or corrected text into learnable material: which token may become a learned term,
// the reading of a term, neighbouring word pairs, and candidate terms. Word boundaries come from
// ICU's dictionary-based word break iterator for simplified Chinese. This platform has no name
// tagger, so no span is ever tagged as a name. Stateless; any thread.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pinloom::VoiceUtteranceTokenizer {

struct ExtractedCandidate {
    std::string text;
    std::optional<std::string> pinloomPinyin;
    bool isNamedEntity = false;
    bool operator==(const ExtractedCandidate&) const = default;
};

// Not empty, and every scalar in U+3400–U+4DBF or U+4E00–U+9FFF.
bool isPureHanzi(std::string_view text);
bool isEligibleTerm(std::string_view token);
// The double-pinyin code of a Han term of 2 to 10 characters, or the literal key of an emoji or
// Latin word; none otherwise.
std::optional<std::string> resolvePinyin(std::string_view term);
std::vector<std::pair<std::string, std::string>> extractBigramPairs(std::string_view text,
                                                                    const std::set<std::string>& knownVocabulary);
std::vector<ExtractedCandidate> extractCandidates(std::string_view text, const std::set<std::string>& knownVocabulary);

// The word tokens of `text` as byte ranges [begin, end), punctuation and spaces left out.
std::vector<std::pair<size_t, size_t>> wordTokens(std::string_view text);

// Spans tagged as personal, place or organisation names; this platform has no tagger, so none.
std::vector<std::string> namedEntities(std::string_view segment);

}  // namespace pinloom::VoiceUtteranceTokenizer
