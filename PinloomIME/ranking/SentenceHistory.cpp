/*
 * Turns one ranking request into an answer under a time limit, reusing what earlier rankings of
 * the same typing left behind. A run carries over the entries that still match the new keys, tries
 * a stored final, then ranks leading parts where needed and the whole input last. Texts preferred
 * for shorter parts feed the look-ahead of longer ones. Each ranker call is a race between its
 * answer, a timer and cancellation, and the race's reply resumes the run. The run's fields have no
 * lock, so the executor must run its work one item at a time.
 */
#include "PinloomIME/ranking/SentenceHistory.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <set>

namespace pinloom {

namespace {

using Preferred = std::map<int, std::vector<std::string>>;

// Vets an answer so that later code may index the candidates without checks. With three candidates
// and a limit of three, {2, 0} passes, while {0, 0} and {3} fail; an empty answer counts as no
// answer.
bool isAcceptable(const RankingAnswer& answer, const SentenceRankingRequest& request) {
    if (!answer || answer->empty() || answer->size() > request.resultLimit()) return false;
    std::set<int> seen;
    for (int index : *answer) {
        if (index < 0 || static_cast<size_t>(index) >= request.candidates.size()) return false;
        if (!seen.insert(index).second) return false;
    }
    return true;
}

// The candidates at the first `limit` answered positions, in the answered order.
std::vector<std::string> answeredTexts(const SentenceRankingRequest& request, const std::vector<int>& answer,
                                       size_t limit) {
    // Indexes without a bounds check, so the answer must have passed `isAcceptable` for this same
    // request.
    std::vector<std::string> texts;
    for (size_t i = 0; i < answer.size() && i < limit; ++i) texts.push_back(request.candidates[answer[i]]);
    return texts;
}

// Keeps entries whose keys were not changed and which are shorter than the new input. With total 5
// and common 3, entries 1 to 3 stay and 4 goes, because its keys differ now. The entry for `total`
// itself is dropped even when it matches; `start` puts it back when the stored final is reused.
template <typename Map>
Map carriedOver(const Map& entries, int total, int common) {
    Map kept;
    for (const auto& [key, value] : entries)
        if (key < total && key <= common) kept.emplace(key, value);
    return kept;
}

// One run of `rerank`: the steps run on the executor one after another, a ranking in between
// resuming the run from its reply.
class RerankRun final : public std::enable_shared_from_this<RerankRun> {
public:
    RerankRun(const SentenceHistory& history, const SentenceRankingRequest& request, const std::string& raw,
              std::optional<SentenceLookAhead> lookAhead, bool stepwise, RankingOperation rank,
              std::shared_ptr<RankingExecutor> executor, RankingCancellation task,
              SentenceHistory::Completion completion)
        : history_(history),
          request_(request),
          raw_(raw),
          lookAhead_(std::move(lookAhead)),
          stepwise_(stepwise),
          rank_(std::move(rank)),
          executor_(std::move(executor)),
          task_(std::move(task)),
          completion_(std::move(completion)) {}

    void start() {
        lower_ = unicode::lowercased(raw_);
        // Without a look-ahead, or below six keys (three syllables), there are no leading parts
        // worth ranking.
        if (!lookAhead_ || lower_.size() < 6) return rankDirectly();

        deadline_ = executor_->now() + SentenceHistory::overallDeadlineSeconds;
        const int n = static_cast<int>(lower_.size());
        // Two keys make one syllable and an odd last key is not counted, so 7 keys give 3.
        total_ = n / 2;
        int common = 0;
        if (request_.context == history_.context) {
            auto mismatch = std::mismatch(history_.raw.begin(), history_.raw.end(), lower_.begin(), lower_.end());
            // Only whole syllables count as common: stored abcdef against abcxyz agrees on three
            // keys, which is one syllable. Another context leaves this at 0, so earlier choices do
            // not leak into it.
            common = static_cast<int>(mismatch.first - history_.raw.begin()) / 2;
        }
        preferred_ = carriedOver(history_.preferred, total_, common);
        finals_ = carriedOver(history_.finals, total_, common);

        if (common >= total_ && !task_.isCancelled()) {
            auto stored = history_.finals.find(total_);
            if (stored != history_.finals.end()) {
                auto batch = lookAhead(total_, preferred_);
                // The look-ahead is asked again because the stored indices only mean something for
                // the same candidates. If the new request differs in any way, the input is ranked
                // afresh.
                if (batch && SentenceRankingRequest::make(request_.context, *batch, false) == stored->second.request) {
                    finals_[total_] = stored->second;
                    auto kept = history_.preferred.find(total_);
                    if (kept != history_.preferred.end()) preferred_[total_] = kept->second;
                    return finish(
                        SentenceHistory::Result{std::move(batch), stored->second.indices, nextHistory(), true});
                }
            }
        }

        if (stepwise_) {
            // Goes on after the longest part already decided: with entries up to 3 it starts at
            // step 4, with none at step 1.
            step_ = (preferred_.empty() ? 0 : preferred_.rbegin()->first) + 1;
        } else {
            auto head = request_.sharedHead();
            // For three syllables, step 2 would settle the leading part. When every choice is the
            // shared head plus one last character, that part is already settled, so the batch is
            // kept and `prefixSteps` skips the step.
            if ((n == 6 || n == 7) && !preferred_.count(2) && head && !task_.isCancelled()) {
                auto batch = lookAhead(3, preferred_);
                if (batch && batch->choices.size() >= 2 &&
                    std::all_of(batch->choices.begin(), batch->choices.end(), [&](const CandidateItem& choice) {
                        auto characters = unicode::graphemes(choice.text);
                        if (characters.empty()) return false;
                        characters.pop_back();
                        std::string withoutLast;
                        for (const auto& c : characters) withoutLast += c;
                        return withoutLast == *head;
                    }))
                    headBatch_ = std::move(batch);
            }
            // With 8 keys, total_ is 4 and only step 3 is ranked first. From 10 keys on, the loop
            // has nothing to do and the whole input is ranked at once.
            step_ = n < 10 ? total_ - 1 : total_;
        }
        stepDeadline_ = executor_->now() + SentenceHistory::stepDeadlineSeconds;
        prefixSteps();
    }

private:
    // Hands back the history unchanged, so a short input does not wipe the finals stored for a
    // longer one.
    void rankDirectly() {
        if (request_.candidates.size() < 2) return finish(std::nullopt);
        auto self = shared_from_this();
        rankWithinDeadline(request_, executor_->now() + SentenceHistory::overallDeadlineSeconds, rank_, executor_,
                           task_, [self](RankingAnswer answer) {
                               if (!answer) return self->finish(std::nullopt);
                               self->finish(SentenceHistory::Result{std::nullopt, *answer, self->history_, false});
                           });
    }

    // The leading steps from `step_` up to the syllable count before the last, each within the step
    // deadline; a step without an answer ends them and the final ranking goes on without it.
    void prefixSteps() {
        for (; step_ < total_; ++step_) {
            if (headBatch_ || preferred_.count(step_)) continue;
            if (task_.isCancelled()) return finish(std::nullopt);
            if (executor_->now() >= stepDeadline_) break;
            auto batch = lookAhead(step_, preferred_);
            if (!batch || batch->choices.empty()) break;
            // A single choice needs no ranker; its text becomes the preferred one and the loop
            // goes on in the same call.
            if (batch->choices.size() == 1) {
                preferred_[step_] = {batch->choices.front().text};
                continue;
            }
            auto request = SentenceRankingRequest::make(request_.context, *batch, true);
            auto self = shared_from_this();
            // Leaves the loop while the ranker works. The reply calls `prefixSteps` again, with
            // `step_` holding the place and the captured pointer keeping the run alive.
            return rankWithinDeadline(request, deadline_, rank_, executor_, task_,
                                      [self, request](RankingAnswer answer) {
                                          // No answer may also mean that the task was cancelled or
                                          // the time is spent; `finalRanking` checks both before
                                          // asking again.
                                          if (!answer) return self->finalRanking();
                                          self->preferred_[self->step_] = answeredTexts(request, *answer, 3);
                                          ++self->step_;
                                          self->prefixSteps();
                                      });
        }
        finalRanking();
    }

    void finalRanking() {
        if (task_.isCancelled() || executor_->now() >= deadline_) return finish(std::nullopt);
        SentenceRankingRequest request = request_;
        std::optional<SentenceBatch> batch;
        if (headBatch_) {
            batch = headBatch_;
            request = SentenceRankingRequest::make(request_.context, *batch, false);
        } else if (lower_.size() >= 10 || !preferred_.empty()) {
            batch = lookAhead(total_, preferred_);
            if (batch) request = SentenceRankingRequest::make(request_.context, *batch, false);
        }
        if (task_.isCancelled() || request.candidates.size() < 2 || executor_->now() >= deadline_)
            return finish(std::nullopt);
        auto self = shared_from_this();
        rankWithinDeadline(request, deadline_, rank_, executor_, task_, [self, request, batch](RankingAnswer answer) {
            if (!answer) return self->finish(std::nullopt);
            self->preferred_[self->total_] = answeredTexts(request, *answer, 3);
            // Stored only with a batch, since reuse compares against a request built from one.
            // Both entries must be written before `nextHistory` copies the maps.
            if (batch) self->finals_[self->total_] = SentenceHistory::Final{request, *answer};
            self->finish(SentenceHistory::Result{batch, *answer, self->nextHistory(), false});
        });
    }

    // A look-ahead that fails offers nothing; the ranking goes on as it would without a batch.
    std::optional<SentenceBatch> lookAhead(int syllables, const Preferred& preferred) const {
        try {
            return (*lookAhead_)(syllables, preferred);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    SentenceHistory nextHistory() const { return SentenceHistory{request_.context, lower_, preferred_, finals_}; }

    // Takes the completion out before calling it, so a second `finish` does nothing and the run no
    // longer holds what the completion captured.
    void finish(std::optional<SentenceHistory::Result> result) {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        if (completion) completion(std::move(result));
    }

    const SentenceHistory history_;
    const SentenceRankingRequest request_;
    const std::string raw_;
    const std::optional<SentenceLookAhead> lookAhead_;
    const bool stepwise_;
    const RankingOperation rank_;
    const std::shared_ptr<RankingExecutor> executor_;
    const RankingCancellation task_;
    SentenceHistory::Completion completion_;

    std::string lower_;
    double deadline_ = 0;
    double stepDeadline_ = 0;
    int total_ = 0;
    int step_ = 0;
    Preferred preferred_;
    std::map<int, SentenceHistory::Final> finals_;
    std::optional<SentenceBatch> headBatch_;
};

}  // namespace

// With abcdefgh ranked last, ABCDEF matches as a leading part and the final for 3 syllables is
// looked up; abcde fails for its odd length.
bool SentenceHistory::hasFinal(const std::string& rawInput) const {
    auto lower = unicode::lowercased(rawInput);
    if (lower.size() % 2 != 0) return false;
    if (raw.compare(0, lower.size(), lower) != 0 || raw.size() < lower.size()) return false;
    return finals.count(static_cast<int>(lower.size() / 2)) > 0;
}

void SentenceHistory::rerank(const SentenceRankingRequest& request, const std::string& rawInput,
                             std::optional<SentenceLookAhead> lookAhead, bool stepwise, RankingOperation rank,
                             std::shared_ptr<RankingExecutor> executor, RankingCancellation task,
                             Completion completion) const {
    // The run copies this history on the calling thread, so the owner may replace it while the run
    // is still going.
    auto run = std::make_shared<RerankRun>(*this, request, rawInput, std::move(lookAhead), stepwise, std::move(rank),
                                           executor, std::move(task), std::move(completion));
    executor->post([run] { run->start(); });
}

// Must be called on the executor, because the race's fields are set here without a lock. A ranker
// that never replies is ended by the timer.
void rankWithinDeadline(const SentenceRankingRequest& request, double deadline, RankingOperation rank,
                        std::shared_ptr<RankingExecutor> executor, RankingCancellation task, RankingReply reply) {
    // Everything below settles on the executor, so the first of the three ways to end wins alone.
    struct Race {
        bool settled = false;
        RankingExecutor::Cancel timer;
        RankingReply reply;
    };
    auto race = std::make_shared<Race>();
    race->reply = std::move(reply);
    // A token of its own lets the race stop the ranker without cancelling the task, which may
    // still have steps to run.
    auto child = task.child();
    auto settle = [race, child](RankingAnswer answer) {
        // Late calls are normal: `child.cancel()` below fires the handler that posts another
        // settle, and a ranker may answer after the timer. They all stop here.
        if (race->settled) return;
        race->settled = true;
        if (race->timer) race->timer();
        child.cancel();
        // Moved out so that a callback still holding the race does not keep the caller's run
        // alive.
        auto reply = std::move(race->reply);
        reply(std::move(answer));
    };
    race->timer = executor->postAfter(deadline - executor->now(), [settle] { settle(std::nullopt); });
    // Cancelling the task (or the race's own end) stops the ranker and the sleeper alike.
    child.onCancel([executor, settle] { executor->post([settle] { settle(std::nullopt); }); });
    // A ranker may hold its reply for long, and this keeps it from holding the executor too. Once
    // the executor is gone, the answer is dropped.
    std::weak_ptr<RankingExecutor> weakExecutor = executor;
    try {
        rank(request, child, [weakExecutor, settle, request, deadline, task](RankingAnswer answer) {
            auto executor = weakExecutor.lock();
            if (!executor) return;
            executor->post([executor, settle, request, deadline, task, answer = std::move(answer)] {
                // Judged when the posted work runs, not when the ranker replied, so an answer that
                // waits in the queue until the deadline is late.
                bool inTime = !task.isCancelled() && executor->now() < deadline;
                settle(inTime && isAcceptable(answer, request) ? answer : std::nullopt);
            });
        });
    } catch (const std::exception&) {
        // A ranker that fails outright has no answer.
        executor->post([settle] { settle(std::nullopt); });
    }
}

// Cancellation takes precedence over any outcome already recorded. The second argument tells the
// diagnostics whether a start time was set.
void SentenceRankingAttempt::finish(const RankingCancellation& task, RankingDiagnostics& diagnostics) const {
    if (task.isCancelled()) diagnostics.finish(RankingDiagnostics::Skipped{RankingSkip::cancelled}, start.has_value());
    else diagnostics.finish(outcome, start.has_value());
}

}  // namespace pinloom
