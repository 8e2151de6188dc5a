// A serial work queue on one background thread: work runs one item at a time, in order, either at once
// or after a delay measured on a Clock. Delays read the queue's clock, so a test that hands in a
// ManualClock moves time itself and calls waitUntilIdle() instead of sleeping.
// Every member may be called from any thread, but neither waitUntilIdle() nor the destructor from
// work running on this queue (they would wait for themselves). Work that throws is logged and dropped.
#pragma once

#include "platform/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace pinloom::platform {

class SerialQueue {
public:
    enum class Priority {
        normal,
        utility,  // background bookkeeping: runs at a lower scheduling priority
    };

    using WorkID = uint64_t;

    explicit SerialQueue(std::string label, Priority priority = Priority::normal,
                         std::shared_ptr<Clock> clock = Clock::shared());
    // Runs the work that is already due, drops delayed work that is not, and joins the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `work` to run as soon as the work before it has run.
    WorkID async(std::function<void()> work);
    // Queues `work` to run once `delaySeconds` have passed on the queue's clock.
    WorkID asyncAfter(double delaySeconds, std::function<void()> work);
    // Removes queued work that has not started; false when it already ran, runs or was never queued.
    bool cancel(WorkID id);
    // Blocks until every item due by the clock's present time has run (items that come due while
    // waiting are included). Delayed work that is still in the future is left queued.
    void waitUntilIdle();

    const std::string& label() const { return label_; }
    std::shared_ptr<Clock> clock() const { return clock_; }

private:
    // Queued work ordered by due time, then by the order it was queued.
    using Key = std::pair<double, WorkID>;

    void run(Priority priority);
    bool hasDueWork(double now) const;

    std::string label_;
    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the worker: new work, a cancelled wait, shutdown
    std::condition_variable idle_;  // waitUntilIdle: an item finished
    std::map<Key, std::function<void()>> items_;
    std::map<WorkID, Key> keys_;
    WorkID nextID_ = 1;
    bool running_ = false;  // the worker is inside an item
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pinloom::platform
