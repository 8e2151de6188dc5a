// The memory of one run of typing for sentence re-ranking, and the procedure that turns one request
// into a ranked answer within a second: short inputs are ranked directly, longer ones are ranked in
// leading steps through the session's look-ahead, and typing back over input that was ranked before
// reuses the stored answer without asking a model. Also the diagnostic record of one attempt.
// The input controller owns one history per text field and replaces it with the history of each
// answer; `rerank` runs on the executor it is given and never changes the history it is called on.
#pragma once

#include "PinloomCore/diagnostics/RankingDiagnostics.h"
#include "PinloomCore/ranking/SentenceBatch.h"
#include "PinloomIME/ranking/RankingTask.h"
#include "PinloomIME/ranking/SentenceRankingRequest.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom {

// Candidate indices, best first; nullopt when a ranker had no answer.
using RankingAnswer = std::optional<std::vector<int>>;
// Called once with the answer, on any thread; a ranker may also never call it.
using RankingReply = std::function<void(RankingAnswer)>;
// Asks a ranker; the ranker should stop when the token is cancelled.
using RankingOperation = std::function<void(const SentenceRankingRequest&, RankingCancellation, RankingReply)>;
// The session's sentence look-ahead: the sentences over the first `syllables` syllables given the texts
// already preferred for shorter leading parts. It may block (the engine applies its own time limit).
using SentenceLookAhead = std::function<std::optional<SentenceBatch>(
    int syllables, const std::map<int, std::vector<std::string>>& preferred)>;

struct SentenceHistory {
    // The request and answer of a final ranking over a look-ahead batch.
    struct Final {
        SentenceRankingRequest request;
        std::vector<int> indices;
        bool operator==(const Final&) const = default;
    };

    struct Result;

    std::string context;  // the request context of the last ranking
    std::string raw;  // the lowercased raw keys of the last ranking
    std::map<int, std::vector<std::string>> preferred;  // by syllable count
    std::map<int, Final> finals;  // by syllable count

    bool operator==(const SentenceHistory&) const = default;

    static constexpr double overallDeadlineSeconds = 1.0;
    static constexpr double stepDeadlineSeconds = 0.4;

    // True when the raw input has an even length, is a leading part of the last ranked raw input and a
    // final is stored for its syllable count.
    bool hasFinal(const std::string& raw) const;

    using Completion = std::function<void(std::optional<Result>)>;
    // Ranks `request` for the raw keys `raw` (see the header comment). Runs on `executor`, whose clock
    // sets the deadlines, and calls `completion` there exactly once: with nullopt on every failure,
    // cancellation of `task` included. `stepwise` ranks every leading step instead of only the last.
    void rerank(const SentenceRankingRequest& request, const std::string& raw,
                std::optional<SentenceLookAhead> lookAhead, bool stepwise, RankingOperation rank,
                std::shared_ptr<RankingExecutor> executor, RankingCancellation task, Completion completion) const;
};

struct SentenceHistory::Result {
    std::optional<SentenceBatch> batch;  // the look-ahead batch ranked instead of the caller's request
    std::vector<int> indices;  // into the batch's choices when present, else the request's candidates
    SentenceHistory history;  // the history to keep for the next ranking
    bool reused = false;  // taken from a stored final without asking a ranker
    bool operator==(const Result&) const = default;
};

// Races `rank` against `deadline` (monotonic seconds of `executor`) and calls `reply` on the executor
// once: with the answer when it arrived in time, is not empty, has at most the request's result limit
// of distinct indices into its candidates and `task` was not cancelled; else with nullopt. The loser
// of the race is cancelled; cancelling `task` ends the race at once.
void rankWithinDeadline(const SentenceRankingRequest& request, double deadline, RankingOperation rank,
                        std::shared_ptr<RankingExecutor> executor, RankingCancellation task, RankingReply reply);

// One re-ranking attempt as the diagnostics count it.
struct SentenceRankingAttempt {
    RankingDiagnostics::Outcome outcome = RankingDiagnostics::Skipped{RankingSkip::stale};
    std::optional<double> start;  // monotonic seconds when ranking was triggered

    // Reports the attempt once: as cancelled when `task` was cancelled, else with its outcome.
    void finish(const RankingCancellation& task, RankingDiagnostics& diagnostics = RankingDiagnostics::shared()) const;
};

}  // namespace pinloom
