// The steps of the bar that re-order or mark the candidates it already holds instead of adding new
// ones: the usage order and its use over chosen positions, the AI action marks, the capsule's slot
// and the automatic lock of an open pair of auxiliary keys.
#pragma once

#include <cstddef>
#include <vector>

#include "PinloomCore/dict/CandidateUsage.h"
#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

// What the usage order compares of one candidate.
struct UsageRankingKey {
    int consumedSyllableCount = 0;
    double bigramLift = 0;
    CandidateUsage usage;
};
// Input positions in usage order: more syllables first (when preferred), larger lift (lifts within
// 1e-6 of each other's band count as equal), larger count, later use, input position. A strict weak
// order whatever the values, NaN included.
std::vector<size_t> usageOrder(const std::vector<UsageRankingKey>& keys, bool preferLongerMatches);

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
