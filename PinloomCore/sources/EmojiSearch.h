// Emoji for a typed key string, from "emoji.tsv" of the resource folder (CoreResources): sorted lines
// of a key, a tab and the key's emoji separated by spaces. A query of two bytes names a whole key;
// a longer one also collects the emoji of every key it begins. The personal trie shares the scheme's
// syllable count: readings "@emoji", "@en:" and "@raw:" take the edges historySyllable, +1 and +2.
// Static; the file is read once on first use; any thread may search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

class EmojiSearch {
public:
    static constexpr const char* resourceFilename = "emoji.tsv";

    struct Matches {
        std::vector<std::string> emojiTexts;  // in search order
        bool isExact = false;  // the query equals a key
        bool operator==(const Matches&) const = default;
    };

    // The scheme's syllable count (416), computed once.
    static uint16_t historySyllable();

    // Absent for a query under two bytes or a missing, unreadable or empty file; byte-exact and
    // case-sensitive otherwise. A key equal to the query gives only its own emoji, duplicates kept;
    // keys that merely begin with the query give theirs in file order, each emoji once.
    static std::optional<Matches> matches(std::string_view query);
};

}  // namespace pinloom
