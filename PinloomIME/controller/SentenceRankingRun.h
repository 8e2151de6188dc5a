// The sentence re-ranking of a field's controller: after a short pause it asks the sentence ranker
// which whole-sentence reading fits the text before the caret best and moves it to the front of the
// bar while nothing about the composition changed; also the length look-ahead of the expanded list's
// filter. It keeps the run in progress, works on the controller's context and calls its shared
// actions; the controller's files alone include this header.
// Main thread only.
#pragma once

#include "PinloomIME/controller/PinloomInputController.h"

#include <memory>
#include <optional>

namespace pinloom {

class PinloomInputController::SentenceRankingRun {
public:
    explicit SentenceRankingRun(PinloomInputController& controller) : c_(controller), context_(controller.context_) {}
    // The ranking revision while ranking is on; none while it is off.
    std::optional<int> currentRevision() const;
    // Cancels and forgets a running ranking or length look-up task.
    void cancel();
    void update(const CandidateBarSnapshot& snapshot, imk::TextClient& client, bool afterCommit,
                const std::optional<LengthCandidates>& page);
    void runLengthLookup(int count, LengthLookup lookup, imk::TextClient& client);

private:
    struct Run;
    static void schedule(const std::shared_ptr<Run>& run);
    static void check(const std::shared_ptr<Run>& run);
    static void complete(const std::shared_ptr<Run>& run, const std::optional<SentenceHistory::Result>& result);
    void apply(Run& run, const std::optional<SentenceHistory::Result>& result);
    static RankingOperation rankThroughController(const std::shared_ptr<Run>& run);
    bool isCurrent(const CandidateBarSnapshot& snapshot, uint32_t clicks, int revision,
                   const CandidateFilter& filter) const;
    static void finish(Run& run);

    PinloomInputController& c_;
    Context& context_;
    std::shared_ptr<Run> run_;
    RankingCancellation lengthLookup_;
    int revision_ = -1;  // no ranking yet: the first one starts a fresh history
};

}  // namespace pinloom
