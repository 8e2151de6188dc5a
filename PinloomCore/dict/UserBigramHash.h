// The 64-bit key of a personal word pair, shared by the user bigram file and the personal-dictionary
// overlay, and the previous-word probes taken from the text before the caret. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::UserBigramHash {

// FNV-1a over previous, 0x1F, next, with ASCII letters folded to lower case (other bytes as they are).
uint64_t hash(std::string_view previous, std::string_view next);

// The candidate previous words at the end of `text`, in the order they are tried: the trailing
// ASCII word alone, or the last 4 to 1 characters; none after a line break, punctuation or symbol.
std::vector<std::string> trailingContextProbes(std::string_view text);

}  // namespace pinloom::UserBigramHash
