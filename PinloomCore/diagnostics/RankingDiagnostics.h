// Running totals of sentence re-ranking attempts (scheduled, sent to a model, completed, first choice
// changed, cache hits, skips by reason, model call times) for the current build, kept in
// "sentence-ranking.json" of the diagnostics folder. Counting is cheap and may happen on any thread;
// the file is merged and rewritten on a background queue once per burst, 2.0 s after its first change.
#pragma once

#include "PinloomCore/diagnostics/InputDiagnostics.h"
#include "PinloomCore/ranking/RankingSkip.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pinloom {

class RankingDiagnostics final {
public:
    struct Totals {
        std::string build;
        int64_t scheduled = 0;
        int64_t triggered = 0;
        int64_t modelCalls = 0;
        double modelMilliseconds = 0;
        double maxModelMilliseconds = 0;
        int64_t completed = 0;
        int64_t firstChoiceChanges = 0;
        int64_t cacheHits = 0;
        std::map<std::string, int64_t> skips;

        bool operator==(const Totals&) const = default;

        static Totals empty(std::string build);
        // Adds another record into this one; `build` stays. Counters stop at the largest value
        // instead of overflowing, since they may come from a file anyone can edit.
        void add(const Totals& other);
        // The dictionary written to the file and exported: the ten fields, "timeouts" and, when
        // their divisor is not 0, "firstChoiceChangeRate" and "meanModelMilliseconds".
        nlohmann::json report() const;
        // Decodes the keyed form; nullopt when any of the ten keys is missing or of the wrong type.
        static std::optional<Totals> decode(std::string_view json);
    };

    struct Skipped {
        RankingSkip reason;
        bool operator==(const Skipped&) const = default;
    };
    struct Completed {
        bool changed;  // the ranking changed the first choice
        bool operator==(const Completed&) const = default;
    };
    struct Cached {
        bool operator==(const Cached&) const = default;
    };
    using Outcome = std::variant<Skipped, Completed, Cached>;

    static constexpr double writeDelaySeconds = 2.0;
    static constexpr const char* fileName = "sentence-ranking.json";

    // The instance on InputDiagnostics::shared(); lives for the rest of the process.
    static RankingDiagnostics& shared();

    // `clock` times model calls and the delayed write.
    explicit RankingDiagnostics(InputDiagnostics journal,
                                std::shared_ptr<platform::Clock> clock = platform::Clock::shared());
    RankingDiagnostics(const RankingDiagnostics&) = delete;
    RankingDiagnostics& operator=(const RankingDiagnostics&) = delete;

    // One skip of the gate or of a caller; touches nothing but the reason's count.
    void skip(RankingSkip reason);
    // One finished attempt; `triggered` when it had started a model request.
    void finish(const Outcome& outcome, bool triggered);
    // One model call that started at `startedAt` (monotonic seconds of the clock) and ends now.
    void modelCall(double startedAt);
    // Merges the pending totals into the file now; runs on the writer queue.
    void persist();
    // Asks the writer queue to persist at once, without the delay.
    void flush();
    // Blocks until the writer queue has run all work that is due; for shutdown and tests.
    void waitUntilIdle();

    const InputDiagnostics journal;

private:
    template <typename Change>
    void count(Change&& change);

    std::shared_ptr<platform::Clock> clock_;
    std::mutex mutex_;
    std::optional<Totals> pending_;
    // Last member: it is destroyed first, so queued work never outlives the state it uses.
    platform::SerialQueue writer_;
};

}  // namespace pinloom
