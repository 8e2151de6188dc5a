/*
 * Tests the order, timing, cancelling and shutdown of work on a SerialQueue. Most tests use a
 * ManualClock, so delayed work comes due only when the test advances it, and waitUntilIdle then
 * lets due work finish before the results are read. The last test uses the system clock and has to
 * poll.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace pinloom::platform;

namespace {

struct Recorder {
    // Work adds values from the queue while the test reads them from its own thread, so both go
    // through the lock and the test gets a copy.
    std::mutex mutex;
    std::vector<int> order;
    void add(int value) {
        std::lock_guard lock(mutex);
        order.push_back(value);
    }
    std::vector<int> snapshot() {
        std::lock_guard lock(mutex);
        return order;
    }
};

}  // namespace

TEST(SerialQueue, runsImmediateWorkInOrderAndDelayedWorkWhenItsTimeComes) {
    auto clock = std::make_shared<ManualClock>();
    SerialQueue queue("test.queue", SerialQueue::Priority::utility, clock);
    Recorder recorder;
    queue.asyncAfter(2.0, [&] { recorder.add(20); });
    queue.asyncAfter(1.0, [&] { recorder.add(10); });
    for (int i = 1; i <= 3; ++i) queue.async([&, i] { recorder.add(i); });
    // Returns although two delayed items are still waiting, so idle means that no work is due.
    queue.waitUntilIdle();
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2, 3}));

    clock->advance(0.999);
    queue.waitUntilIdle();
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2, 3}));
    clock->advance(0.001);
    queue.waitUntilIdle();
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2, 3, 10}));
    clock->advance(5.0);
    queue.async([&] { recorder.add(4); });
    queue.waitUntilIdle();
    // Work that came due earlier runs before work queued later.
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 2, 3, 10, 20, 4}));
}

TEST(SerialQueue, cancelledWorkNeverRunsAndCancelReportsWhetherItWasQueued) {
    auto clock = std::make_shared<ManualClock>();
    SerialQueue queue("test.queue", SerialQueue::Priority::normal, clock);
    Recorder recorder;
    auto delayed = queue.asyncAfter(1.0, [&] { recorder.add(1); });
    auto kept = queue.asyncAfter(1.0, [&] { recorder.add(2); });
    EXPECT_TRUE(queue.cancel(delayed));
    // The first call already took the item out, so the second finds nothing. Work that has run
    // gives false too, as the kept item shows below.
    EXPECT_FALSE(queue.cancel(delayed));
    clock->advance(1.0);
    queue.waitUntilIdle();
    EXPECT_FALSE(queue.cancel(kept));
    EXPECT_EQ(recorder.snapshot(), std::vector<int>{2});
}

TEST(SerialQueue, destructionRunsDueWorkAndDropsFutureWork) {
    auto clock = std::make_shared<ManualClock>();
    Recorder recorder;
    auto survivor = std::make_shared<int>(0);
    {
        SerialQueue queue("test.queue", SerialQueue::Priority::normal, clock);
        queue.async([&] { recorder.add(1); });
        // Capturing survivor by value holds a second reference for as long as the work exists, so
        // the count falls back to 1 only if the dropped work is destroyed.
        queue.asyncAfter(10.0, [&, survivor] { recorder.add(2); });
        // The exception must end neither the queue nor the program: the 3 queued after it still
        // arrives.
        queue.async([] { throw std::runtime_error("failing work is dropped"); });
        queue.async([&] { recorder.add(3); });
    }
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{1, 3}));
    EXPECT_EQ(survivor.use_count(), 1);  // the dropped work released its captures
}

TEST(SerialQueue, realClockDelaysAreHonoured) {
    SerialQueue queue("test.queue", SerialQueue::Priority::normal, std::make_shared<SystemClock>());
    Recorder recorder;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ranAt;
    queue.asyncAfter(0.05, [&] {
        // Stored before the add. The recorder's lock then makes the time visible to the test
        // thread once that thread sees the new entry.
        ranAt = std::chrono::steady_clock::now();
        recorder.add(1);
    });
    while (recorder.snapshot().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    EXPECT_GE(ranAt - start, std::chrono::milliseconds(50));
}
