// The reading rule of the personal word trie "user_dict.bin": the trie path under which a personal
// word is stored. Double-pinyin codes become syllable IDs; "@emoji", "@en:" and "@raw:" readings get
// the edges just above the syllable range followed by one edge per letter. The personal compiler
// stores words under it, the trie reader hides words by it, the session finds a word again with
// it. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pinloom::UserDictCompiler {

// Letter edges after the first edge of "@en:" and "@raw:" readings: 'a'...'z' are 0...25, '-' 26, '_' 27.
inline constexpr uint16_t hyphenEdge = 26;
inline constexpr uint16_t underscoreEdge = 27;

// The edges of the special readings, just past the scheme's syllables (416, 417, 418).
uint16_t emojiEdge();
uint16_t englishEdge();
uint16_t rawEdge();
// Syllables a personal trie declares: the scheme's count plus the three special edges.
uint16_t personalSyllableCount();

// The trie path of a reading, absent when it cannot be indexed (word pairs among them).
std::optional<std::vector<uint16_t>> indexPath(std::string_view reading);
// The syllable IDs of a double-pinyin code (case and spaces ignored), absent when it is no code.
std::optional<std::vector<uint16_t>> parsePinloomSyllableSequence(std::string_view code);

}  // namespace pinloom::UserDictCompiler
