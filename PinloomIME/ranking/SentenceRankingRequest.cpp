/*
 * Builds the value that rankers read, from live input or from a look-ahead batch, and works out
 * from it how long an answer may be and whether the candidates share a head. Text is cut and
 * counted in graphemes rather than bytes, so a cut cannot split a character. Both factories leave
 * candidates and personalWeights the same length, because a weight belongs to the candidate at the
 * same index.
 */
#include "PinloomIME/ranking/SentenceRankingRequest.h"

#include "platform/Unicode.h"

#include <algorithm>

namespace pinloom {

namespace {

constexpr size_t kContextCharacters = 64;

// `to` is exclusive and must not exceed parts.size(); an empty range gives an empty string.
std::string joined(const std::vector<std::string>& parts, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i) text += parts[i];
    return text;
}

// The last `count` characters of `text`.
std::string lastCharacters(std::string_view text, size_t count) {
    auto characters = unicode::graphemes(text);
    size_t from = characters.size() > count ? characters.size() - count : 0;
    return joined(characters, from, characters.size());
}

bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// all_of holds for an empty range, so an empty string has to be ruled out first.
bool isWhitespaceCharacter(const std::string& character) {
    auto scalars = unicode::scalars(character);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), unicode::isWhiteSpace);
}

}  // namespace

SentenceRankingRequest SentenceRankingRequest::make(const std::optional<std::string>& textBeforeCaret,
                                                    const std::vector<std::string>& committed,
                                                    std::vector<std::string> candidates,
                                                    std::vector<double> personalWeights, bool isCategory) {
    // Cutting before the search for a line break bounds the work; a longer line simply starts in
    // its middle.
    auto characters = unicode::graphemes(lastCharacters(textBeforeCaret.value_or(""), kContextCharacters));
    // Only the line the caret is on speaks for the candidates.
    size_t begin = 0;
    // The test lowers i before the body uses it, so index 0 is visited and the unsigned counter
    // cannot wrap. Text ending in a break sets begin to the size, which leaves an empty line.
    for (size_t i = characters.size(); i-- > 0;) {
        if (isLineBreak(unicode::firstScalar(characters[i]))) {
            begin = i + 1;
            break;
        }
    }
    size_t end = characters.size();
    // For "你好" and two spaces, end is 4 and last falls from 3 to 2; characters[1] is an ideograph,
    // so end becomes 2. "hello " keeps its space, and so does a line of nothing but whitespace,
    // where last reaches begin.
    if (end > begin && isWhitespaceCharacter(characters[end - 1])) {
        size_t last = end - 1;
        while (last > begin && isWhitespaceCharacter(characters[last - 1])) --last;
        // A space after a Chinese character is an accident of typing; after a Latin word it separates.
        if (last > begin && unicode::isIdeographic(unicode::firstScalar(characters[last - 1]))) end = last;
    }
    std::string context = joined(characters, begin, end);
    for (const auto& segment : committed) context += segment;

    SentenceRankingRequest request;
    // The committed segments may have pushed the text past the limit again; the oldest characters
    // go.
    request.context = lastCharacters(context, kContextCharacters);
    // With unequal counts no weight can be matched to its candidate. This reads candidates.size(),
    // so it must come before the move below.
    if (personalWeights.size() != candidates.size()) personalWeights.assign(candidates.size(), 0.0);
    request.candidates = std::move(candidates);
    request.personalWeights = std::move(personalWeights);
    request.isCategory = isCategory;
    request.isPrefix = false;
    return request;
}

SentenceRankingRequest SentenceRankingRequest::make(std::string context, const SentenceBatch& batch, bool isPrefix) {
    SentenceRankingRequest request;
    request.context = std::move(context);
    for (const auto& choice : batch.choices) {
        request.candidates.push_back(choice.text);
        auto weight = batch.weights.find(choice.id);
        request.personalWeights.push_back(weight == batch.weights.end() ? 0.0 : weight->second);
    }
    request.isCategory = false;
    request.isPrefix = isPrefix;
    return request;
}

// An upper bound, not a count: two candidates whose first has five characters still give 3.
size_t SentenceRankingRequest::resultLimit() const {
    if (isPrefix) return 3;
    if (!isCategory && !candidates.empty() && unicode::graphemeCount(candidates.front()) >= 4) return 3;
    return candidates.size();
}

// For 我去过 and 我去了 the head is 我去, since each candidate without its last character equals it.
std::optional<std::string> SentenceRankingRequest::sharedHead() const {
    if (isCategory || isPrefix || candidates.size() < 2) return std::nullopt;
    auto first = unicode::graphemes(candidates.front());
    if (first.size() != 3) return std::nullopt;
    std::string head = first[0] + first[1];
    for (const auto& candidate : candidates) {
        auto characters = unicode::graphemes(candidate);
        // The empty test comes first because size() - 1 would wrap for an empty candidate.
        if (characters.empty() || joined(characters, 0, characters.size() - 1) != head) return std::nullopt;
    }
    return head;
}

}  // namespace pinloom
