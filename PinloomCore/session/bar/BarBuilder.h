// Builds the candidate bar of the session's composition after every change. A composition takes one
// of four branches: nothing composed, a literal tail, a lone key, or the full pipeline, which runs
// the candidate sources (sentence decoding, shape keys, emoji, abbreviations, completions, personal
// aliases, Latin matches, segments) and the filters that order and mark the bar, in that order.
// Runs on the session's thread; the session stores (and presents) what it returns.
#pragma once

#include <optional>
#include <vector>

#include "PinloomCore/model/CandidateBarSnapshot.h"
#include "PinloomCore/session/bar/BarContext.h"
#include "PinloomCore/session/bar/BarDraft.h"

namespace pinloom::bar {

struct BuiltBar {
    CandidateBarSnapshot snapshot;
    // False for the bar of nothing composed, which is stored as it is and closes any dismissed
    // group; every other bar goes through the session's presentation with `emojiMatches`.
    bool isPresented = true;
    std::optional<std::vector<CandidateItem>> emojiMatches;
};

class BarBuilder {
public:
    explicit BarBuilder(const BarContext& context) : context_(context) {}

    // The bar of the composition; `isSwipeResult` marks a bar that comes from a swipe.
    BuiltBar build(bool isSwipeResult) const;

private:
    BuiltBar nothingComposed() const;
    BuiltBar literalTail(const std::string& typed) const;
    BuiltBar loneKey(const std::string& raw, const std::string& typed, bool isSwipeResult) const;
    BuiltBar fullPipeline(BarDraft draft) const;

    const BarContext& context_;
};

}  // namespace pinloom::bar
