// The bar's candidates from the user's own words that decoding complete syllables does not give:
// words that complete a syllable still being typed on a hardware keyboard ("completion:" items) and
// the personal aliases stored under the raw keys ("raw:" items), learned codes ahead of the list.
#pragma once

#include <string_view>
#include <vector>

#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

// Words one syllable longer than the exact hardware-typed syllables (beginning with the pending key
// when one is pending), not among `chosen`, as many as the first screen has room for after `chosen`.
std::vector<CandidateItem> hardwareCompletions(const BarContext& context, const std::vector<CandidateItem>& chosen,
                                               std::string_view raw);
// The personal words stored under "@raw:" + keys, by usage: English words and learned codes.
std::vector<CandidateItem> userAliases(const BarContext& context, std::string_view keys);

// Appends the completions of the bar to the whole list and to the A list.
void addCompletions(const BarContext& context, BarDraft& draft);
// Puts the learned aliases in front (re-ordering the mixed-script ones among the whole-input items
// by usage) and keeps the English aliases for the Latin matches.
void addAliases(const BarContext& context, BarDraft& draft);

}  // namespace pinloom::bar
