// The emoji that match what the user typed: the bar folds them behind one emoji item next to its
// first candidate, and the emoji choice list shows them all.
#pragma once

#include <string_view>
#include <vector>

#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

// The emoji of a query ranked by usage (24 at most for a prefix match); for "emoji" itself the
// user's own emoji by usage when there are any.
std::vector<CandidateItem> rankedEmoji(const BarContext& context, std::string_view query);

// Keeps the raw keys' emoji as the draft's emoji matches (none while a capsule holds the auxiliary
// keys) and inserts the folded emoji item at index 1.
void addEmoji(const BarContext& context, BarDraft& draft);

}  // namespace pinloom::bar
