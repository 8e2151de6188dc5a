// The small bar items and readings that several candidate sources make: the raw text item, the
// folded emoji and English items, the two-letter reading code of syllables and the words of a
// sentence with their readings, and the keys of the composing text. Pure functions; any thread may
// call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/model/CandidateItem.h"
#include "PinloomCore/sentence/ATrackDecoder.h"

namespace pinloom::bar {

// The item of a raw text: "literal:" + text, track rawInput, nothing else set.
CandidateItem rawCandidate(std::string_view text);
// The first emoji of `count` matches of `raw`; folded behind a badge when there are two or more.
CandidateItem emojiCandidate(std::string_view emoji, std::string_view raw, int count);
// One English item, or the folded item standing for several; absent for none.
std::optional<CandidateItem> englishPreview(const std::vector<CandidateItem>& items, std::string_view query);

// Appends the key pair of every syllable of `syllables`; unknown IDs add nothing.
void appendReadingCode(std::string& code, std::span<const uint16_t> syllables);
inline std::string readingCode(std::span<const uint16_t> syllables) {
    std::string code;
    code.reserve(2 * syllables.size());
    appendReadingCode(code, syllables);
    return code;
}

// A key of the composing text, followed by the key read in its place, in parentheses, when there is one.
std::string annotatedKey(uint8_t key, std::optional<uint8_t> replacement);

// The words of a sentence with their readings; none for a single word or when a word's reading does
// not give two keys to each character.
std::vector<ComposedCandidateSegment> mapComposedSegments(const std::vector<ATrackSegment>& segments);
// The same, taking the segments' texts.
std::vector<ComposedCandidateSegment> mapComposedSegments(std::vector<ATrackSegment>&& segments);
// The same for the words of a reading whose code is `code` (as appendReadingCode spells it): when
// the words' readings make up the reading, each word's code is its part of `code`.
std::vector<ComposedCandidateSegment> mapComposedSegments(std::vector<ATrackSegment>&& segments,
                                                          std::span<const uint16_t> syllables, std::string_view code);

}  // namespace pinloom::bar
