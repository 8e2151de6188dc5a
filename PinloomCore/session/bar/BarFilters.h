// The steps of the bar that re-order or mark the candidates it already holds instead of adding new
// ones: usage order over chosen positions, the AI action marks, the capsule's slot and the automatic
// lock of an open pair of auxiliary keys.
#pragma once

#include <vector>

#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

// Orders the items at `positions` (ascending) anew by usage and writes them back into the same
// positions; the other items stay where they are.
void reorderByUsage(const BarContext& context, std::vector<CandidateItem>& all, const std::vector<size_t>& positions);

// Marks the whole-input (or learned) items "润色", "订正" and "翻译" with their AI action, unless a
// segment is held.
void markAIActions(const BarContext& context, BarDraft& draft);

// Moves the first auxiliary capsule into the last slot of the first screen.
void placeCapsule(const BarContext& context, BarDraft& draft);

// With an open pair, locks both auxiliary keys when the bar holds only auxiliary-code, capsule and
// raw items and some auxiliary-code candidate was found, and keeps the first key pending otherwise.
// A bar left with nothing shows the keys as typed.
void settleOpenPair(const BarContext& context, BarDraft& draft);

}  // namespace pinloom::bar
