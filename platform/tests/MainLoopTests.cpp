/*
 * Covers both modes of MainLoop. The deterministic loop has a virtual clock moved by advance, so a
 * day of timers passes at once and times can be compared closely. The real loop is driven either
 * by run, until quit, or by another loop that is told of new work through a wake handler and then
 * calls dispatchDue and takeQuitRequest. Handles from postAfter and scheduleRepeating cancel work
 * and report whether it is still pending.
 */
#include "platform/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace pinloom::platform;

TEST(MainLoop, delayedWorkRunsAtItsVirtualTimeInDueOrder) {
    auto loop = MainLoop::deterministic();
    const double start = loop->now();
    std::vector<std::pair<int, double>> ran;  // (which, virtual time since start)
    auto note = [&](int which) { ran.emplace_back(which, loop->now() - start); };
    loop->postAfter(2.0, [&] { note(20); });
    loop->postAfter(0.5, [&] {
        note(5);
        // Work posted from work runs at that same moment, after what is already due.
        loop->post([&] { note(6); });
        loop->postAfter(0.25, [&] { note(7); });
    });
    loop->post([&] { note(1); });
    loop->post([&] { note(2); });
    EXPECT_TRUE(ran.empty()) << "nothing runs outside runUntilIdle/advance";

    // The two are items 1 and 2; the delayed ones are not due while the clock stands still.
    EXPECT_EQ(loop->runUntilIdle(), 2u);
    EXPECT_EQ(loop->advance(0.4999), 0u);
    // Moves the clock from 0.4999 to 10.4999 and runs 5, 6, 7 and 20. Item 7 is posted at 0.5 with
    // a delay of 0.25 and must see 0.75, so now() inside work gives its due time and not the end
    // of the advance.
    EXPECT_EQ(loop->advance(10.0), 4u);
    const std::vector<std::pair<int, double>> expected{{1, 0}, {2, 0}, {5, 0.5}, {6, 0.5}, {7, 0.75}, {20, 2.0}};
    ASSERT_EQ(ran.size(), expected.size());
    for (size_t i = 0; i < ran.size(); ++i) {
        EXPECT_EQ(ran[i].first, expected[i].first);
        EXPECT_NEAR(ran[i].second, expected[i].second, 1e-9) << ran[i].first;
    }
    EXPECT_NEAR(loop->now() - start, 10.4999, 1e-9);
}

TEST(MainLoop, cancelledWorkNeverRunsAndHandlesReportWhatHappened) {
    auto loop = MainLoop::deterministic();
    int ran = 0;
    auto cancelled = loop->postAfter(1.0, [&] { ran += 1; });
    // The different weights show which work ran: 10 means this one alone, 11 would mean both.
    auto kept = loop->postAfter(1.0, [&] { ran += 10; });
    EXPECT_TRUE(cancelled.isPending());
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel());
    EXPECT_FALSE(cancelled.isPending());
    loop->advance(1.0);
    EXPECT_EQ(ran, 10);
    EXPECT_FALSE(kept.isPending());
    EXPECT_FALSE(kept.cancel()) << "work that ran cannot be cancelled";
    EXPECT_FALSE(MainLoop::Handle().cancel());

    // A handle outliving its loop does nothing.
    MainLoop::Handle orphan;
    {
        auto other = MainLoop::deterministic();
        // The loop is destroyed at the closing brace with this work still pending, so the handle
        // must notice that its loop is gone.
        orphan = other->postAfter(5, [] {});
    }
    EXPECT_FALSE(orphan.isPending());
    EXPECT_FALSE(orphan.cancel());
}

TEST(MainLoop, repeatingTimerKeepsItsRhythmOverADayUntilCancelled) {
    auto loop = MainLoop::deterministic();
    const double start = loop->now();
    std::vector<double> ticks;
    auto timer = loop->scheduleRepeating(
        900, [&] { ticks.push_back(loop->now() - start); }, 60);
    loop->advance(86'400);
    // 86400 / 900 = 96, and the last tick falls exactly on the end, so advance includes work due
    // at its final moment.
    ASSERT_EQ(ticks.size(), 96u);
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], 900.0 * double(i + 1), 1e-6);
    EXPECT_TRUE(timer.isPending());
    EXPECT_TRUE(timer.cancel());
    loop->advance(86'400);
    EXPECT_EQ(ticks.size(), 96u);

    // A timer that cancels itself from its own tick fires once.
    int selfCancelling = 0;
    // Declared first so that the callback can capture it; it is assigned before advance runs a
    // tick. Cancelling must succeed inside the tick, so a repeating timer still counts as pending
    // while it runs. Uncancelled, it would tick five times in 2 seconds, the last at 1.75.
    MainLoop::Handle self;
    self = loop->scheduleRepeating(0.35, [&] {
        ++selfCancelling;
        EXPECT_TRUE(self.cancel());
    });
    loop->advance(2);
    EXPECT_EQ(selfCancelling, 1);

    // With no interval the timer would be due again at the same moment for ever.
    EXPECT_THROW(loop->scheduleRepeating(0, [] {}), std::invalid_argument);
    EXPECT_THROW(loop->scheduleRepeating(-1, [] {}), std::invalid_argument);
}

TEST(MainLoop, workThatThrowsIsDroppedAndTheLoopGoesOn) {
    auto loop = MainLoop::deterministic();
    int ticks = 0;
    bool after = false;
    // The returned handle is dropped at once, yet three ticks are expected: destroying a handle
    // does not cancel its timer.
    loop->scheduleRepeating(1, [&] {
        ++ticks;
        throw std::runtime_error("broken tick");
    });
    // An int is not a std::exception, so the loop has to catch whatever is thrown for the next
    // item to run.
    loop->post([] { throw 42; });
    loop->post([&] { after = true; });
    loop->advance(3);
    EXPECT_TRUE(after);
    EXPECT_EQ(ticks, 3) << "a timer whose tick threw keeps running";
}

TEST(MainLoop, eachModeRefusesTheOthersDriving) {
    auto virtualLoop = MainLoop::deterministic();
    EXPECT_THROW(virtualLoop->run(), std::logic_error);
    auto realLoop = MainLoop::real();
    EXPECT_THROW(realLoop->runUntilIdle(), std::logic_error);
    EXPECT_THROW(realLoop->advance(1), std::logic_error);
}

TEST(MainLoop, realLoopRunsWorkPostedFromOtherThreadsUntilQuit) {
    auto loop = MainLoop::real();
    std::atomic<bool> watchdogFired{false};
    std::atomic<bool> done{false};
    // A loop that never quits must fail the test, not hang it.
    std::thread watchdog([&] {
        // Waits at most about ten seconds, 1000 times 10 ms, and looks at done between sleeps so
        // that the join below returns soon.
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            watchdogFired = true;
            loop->quit();
        }
    });
    // Needs no lock: the work that writes it runs inside run on this thread, and it is read after
    // run has returned.
    std::vector<int> order;
    bool onLoopThread = false;
    std::thread poster([&] {
        loop->post([&] { order.push_back(1); });
        auto cancelled = loop->postAfter(0.01, [&] { order.push_back(99); });
        cancelled.cancel();
        loop->postAfter(0.02, [&] {
            order.push_back(2);
            onLoopThread = loop->isLoopThread();
            loop->quit();
        });
    });
    loop->run();
    // Must come before the joins, or the watchdog would sit out its full time and then report a
    // hang.
    done = true;
    poster.join();
    watchdog.join();
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onLoopThread);
}

// A toolkit's loop drives the real loop: it is woken for new work from any thread, runs only what is
// due, learns when the next item is due, and sees a quit once.
TEST(MainLoop, anotherLoopDrivesTheRealLoopThroughWakeUps) {
    auto loop = MainLoop::real();
    std::atomic<int> wakes{0};
    loop->setWakeHandler([&] { ++wakes; });
    std::vector<int> ran;
    std::thread([&] { loop->post([&] { ran.push_back(1); }); }).join();
    EXPECT_GE(wakes.load(), 1);
    loop->postAfter(30, [&] { ran.push_back(2); });
    const auto next = loop->dispatchDue();
    EXPECT_EQ(ran, std::vector<int>{1});
    ASSERT_TRUE(next.has_value());
    // About 30 seconds remain; the lower bound leaves room for a slow machine.
    EXPECT_GT(*next, 20);
    EXPECT_TRUE(loop->isLoopThread());

    // Work posted by running work waits for the next dispatch, so the driving loop gets its turn.
    loop->post([&] { loop->post([&] { ran.push_back(3); }); });
    // Runs the outer work, which posts the inner one. The zero from secondsUntilDue then tells the
    // driving loop to come back at once.
    loop->dispatchDue();
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(loop->secondsUntilDue(), 0.0);
    loop->dispatchDue();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));

    const int before = wakes.load();
    loop->quit();
    // Quitting must wake the driving loop, which would otherwise have no reason to ask for the
    // request.
    EXPECT_GT(wakes.load(), before);
    EXPECT_TRUE(loop->takeQuitRequest());
    EXPECT_FALSE(loop->takeQuitRequest());
    // The handler refers to wakes, which is destroyed before loop because it was declared later,
    // so it is taken off first.
    loop->setWakeHandler({});
}
