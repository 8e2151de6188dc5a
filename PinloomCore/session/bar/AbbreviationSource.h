// Words typed by the first keys of their syllables, placed among the bar's candidates: the first
// one next to (or, when it is clearly the likelier reading, in place of) the exact word, the others
// after the first screen.
#pragma once

#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

// Adds the abbreviation candidates of the raw keys when abbreviations are on, no capsule holds the
// auxiliary keys, more than two keys are typed and none came from a swipe.
void addAbbreviations(const BarContext& context, BarDraft& draft);

}  // namespace pinloom::bar
