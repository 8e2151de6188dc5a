// The personal dictionary compiler: change events into ledger records, ledger records into the
// personal word trie "user_dict.bin". Its reading rule: the trie path under which a personal word is
// stored. Double-pinyin codes become syllable IDs; "@emoji", "@en:" and "@raw:" readings get the
// edges just above the syllable range followed by one edge per letter. The personal trie reader
// uses the same rule to hide words, and the session to find a word again. Pure; any thread.
#pragma once

#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

// The ledger: records by key (normalised reading ":" text).
using LedgerTable = std::map<std::string, SyncableUserWord>;

// Applies queued change events in order; counts saturate, nothing fails.
LedgerTable applyDeltas(const std::vector<UserDictDeltaEvent>& events, LedgerTable table);

// The personal trie for the active, used records that have a trie path. A record whose text the trie
// cannot store (over DATBuilder::maxWordBytes, or not UTF-8) is left out and logged. Throws what the
// trie builder throws for the whole (BinaryFormatError::invalidInput: a trie too large).
DATBuildResult compileData(const std::vector<SyncableUserWord>& words);

// Compiles and replaces `destinationPath` in one rename, creating its folder when missing (private,
// and narrowed to its owner when it is wider: it is the shared folder of personal files); on any
// failure the old file stays and no temporary file is left (platform::PlatformError carries errno).
DATBuildStats compileAndAtomicReplace(const std::vector<SyncableUserWord>& words, const std::string& destinationPath);

}  // namespace pinloom::UserDictCompiler
