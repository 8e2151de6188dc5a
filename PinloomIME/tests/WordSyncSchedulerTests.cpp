// The sync scheduler on the virtual clock: when cycles start, how changes during a cycle are
// followed up, and what an immediate request waits for.
#include "PinloomIME/sync/WordSyncScheduler.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pinloom;

namespace {

using Scheduler = WordSyncScheduler<int>;

// Cycles that end when the test says so; each report is the cycle's number (1, 2, …).
struct ScriptedCycles {
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    std::vector<double> starts;
    std::vector<Scheduler::Completion> running;
    bool finishAtOnce = false;

    std::shared_ptr<Scheduler> make(double interval = 300, double burst = 2) {
        return Scheduler::make(*loop, interval, burst, [this](Scheduler::Completion done) {
            starts.push_back(loop->now() - origin);
            if (finishAtOnce) done(static_cast<int>(starts.size()));
            else running.push_back(std::move(done));
        });
    }
    void finish(int index, std::optional<std::string> error = std::nullopt) {
        if (error) running.at(index)(std::make_exception_ptr(std::runtime_error(*error)));
        else running.at(index)(index + 1);
        loop->runUntilIdle();
    }
    double origin = loop->now();
};

TEST(WordSyncScheduler, aBurstOfChangesRunsOneCycleAfterTheBurstDelay) {
    ScriptedCycles cycles;
    cycles.finishAtOnce = true;
    auto scheduler = cycles.make();
    for (int i = 0; i < 5; ++i) {
        scheduler->changed();
        cycles.loop->advance(0.2);
    }
    cycles.loop->advance(10);
    ASSERT_EQ(cycles.starts.size(), 1u);
    EXPECT_DOUBLE_EQ(cycles.starts[0], 2.0);
}

TEST(WordSyncScheduler, laterChangesWaitForTheIntervalAfterTheLastStart) {
    struct Case {
        double sinceLastStart;
        double expectedWait;
    };
    for (const Case c : {Case{100, 200}, Case{299, 2}, Case{400, 2}}) {
        ScriptedCycles cycles;
        cycles.finishAtOnce = true;
        auto scheduler = cycles.make();
        scheduler->changed();
        cycles.loop->advance(2);  // the first cycle starts at 2 s
        ASSERT_EQ(cycles.starts.size(), 1u);
        cycles.loop->advance(c.sinceLastStart);
        scheduler->changed();
        cycles.loop->advance(c.expectedWait - 0.01);
        EXPECT_EQ(cycles.starts.size(), 1u) << c.sinceLastStart;
        cycles.loop->advance(0.02);
        EXPECT_EQ(cycles.starts.size(), 2u) << c.sinceLastStart;
    }
}

TEST(WordSyncScheduler, changesDuringACycleGetOneFollowUp) {
    ScriptedCycles cycles;
    auto scheduler = cycles.make();
    scheduler->changed();
    cycles.loop->advance(2);
    ASSERT_EQ(cycles.starts.size(), 1u);
    scheduler->changed();
    scheduler->changed();
    cycles.loop->advance(600);
    EXPECT_EQ(cycles.starts.size(), 1u);  // nothing starts while a cycle runs
    cycles.finish(0);
    cycles.loop->advance(1.9);
    EXPECT_EQ(cycles.starts.size(), 1u);
    cycles.loop->advance(0.2);  // 300 s have passed since the start, so the burst delay decides
    ASSERT_EQ(cycles.starts.size(), 2u);
    cycles.finish(1);
    cycles.loop->advance(1000);
    EXPECT_EQ(cycles.starts.size(), 2u);  // no change during the follow-up: no further cycle
}

TEST(WordSyncScheduler, anImmediateRequestWaitsOutTheRunningCycleAndGetsAFreshOne) {
    ScriptedCycles cycles;
    auto scheduler = cycles.make();
    scheduler->changed();
    cycles.loop->advance(2);
    std::optional<int> report;
    scheduler->synchronizeImmediately([&](const Scheduler::Outcome& outcome) { report = std::get<int>(outcome); });
    cycles.loop->runUntilIdle();
    cycles.finish(0);
    EXPECT_FALSE(report);  // the cycle that was running started before the request
    ASSERT_EQ(cycles.starts.size(), 2u);
    EXPECT_DOUBLE_EQ(cycles.starts[1], 2.0);  // at once, without the interval
    cycles.finish(1);
    EXPECT_EQ(report, 2);
}

TEST(WordSyncScheduler, anImmediateRequestCancelsAScheduledCycleAndGetsItsError) {
    ScriptedCycles cycles;
    auto scheduler = cycles.make();
    scheduler->changed();
    std::string error;
    scheduler->synchronizeImmediately([&](const Scheduler::Outcome& outcome) {
        try {
            std::rethrow_exception(std::get<std::exception_ptr>(outcome));
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    cycles.loop->runUntilIdle();
    ASSERT_EQ(cycles.starts.size(), 1u);
    EXPECT_DOUBLE_EQ(cycles.starts[0], 0.0);
    cycles.finish(0, "offline");
    EXPECT_EQ(error, "offline");
    cycles.loop->advance(100);
    EXPECT_EQ(cycles.starts.size(), 1u);  // the scheduled cycle was taken over, not run again

    // A failed cycle does not stop the scheduler.
    scheduler->changed();
    cycles.loop->advance(300);
    EXPECT_EQ(cycles.starts.size(), 2u);
}

TEST(WordSyncScheduler, aReleasedSchedulerRunsNoWaitingCycle) {
    ScriptedCycles cycles;
    auto scheduler = cycles.make();
    scheduler->changed();
    scheduler.reset();
    cycles.loop->advance(10);
    EXPECT_TRUE(cycles.starts.empty());
}

}  // namespace
