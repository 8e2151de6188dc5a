/*
 * Runs scheduled work one item at a time in order of due time. schedule files an item under the
 * core's mutex; runOneDueBy takes out the earliest, runs it with the mutex released and queues a
 * repeating one again. The real loop is driven by run, which sleeps on a condition variable, or by
 * an outside event loop that calls dispatchDue and hears of changes through the wake handler. The
 * deterministic loop moves its ManualClock to the next due time instead of sleeping.
 */
#include "platform/MainLoop.h"

#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace pinloom::platform {

// The state that the loop and its handles share. Both maps change together under `mutex`: an id in
// `queue` has its entry in `items`, which the lookup in runOneDueBy relies on. Handles must lock
// their reference first, and answer false once the core is gone.
struct MainLoop::Handle::Core {
    // Waiting work ordered by due time, then by the order it was scheduled.
    using Key = std::pair<double, uint64_t>;
    struct Item {
        std::shared_ptr<Work> work;
        double interval = 0;  // > 0 for a repeating timer
        bool queued = false;  // has a place in `queue` (a timer that is running has none)
        Key key;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::map<Key, uint64_t> queue;
    std::map<uint64_t, Item> items;
    uint64_t nextID = 1;
    bool quitRequested = false;
    // Atomic so that isLoopThread can read it without the mutex. Before the loop is first driven
    // it matches no running thread.
    std::atomic<std::thread::id> loopThread{};
    // Guarded by `mutex`; called with it released.
    std::shared_ptr<const Work> wakeHandler;

    // Must be called without the mutex, which it takes itself. The copied pointer keeps the
    // handler alive if setWakeHandler replaces it during the call, and the handler may call back
    // into the loop without deadlock.
    void wakeDriver() {
        std::shared_ptr<const Work> handler;
        {
            std::lock_guard lock(mutex);
            handler = wakeHandler;
        }
        if (handler && *handler) (*handler)();
    }

    // One-shot work leaves `items` before it runs, so cancelling it from inside itself gives
    // false. A running timer is still listed: cancelling gives true and it is not queued again.
    bool cancel(uint64_t id) {
        std::lock_guard lock(mutex);
        auto found = items.find(id);
        if (found == items.end()) return false;
        if (found->second.queued) queue.erase(found->second.key);
        items.erase(found);
        wake.notify_all();
        return true;
    }
    // The driver is told as well, since the cancelled item may be the one it was sleeping towards.
    bool cancelAndWake(uint64_t id) {
        const bool cancelled = cancel(id);
        if (cancelled) wakeDriver();
        return cancelled;
    }
};

namespace {

const Logger& logger() {
    static const Logger log("main-loop");
    return log;
}

}  // namespace

bool MainLoop::Handle::cancel() const {
    auto core = core_.lock();
    return core && core->cancelAndWake(id_);
}

bool MainLoop::Handle::isPending() const {
    auto core = core_.lock();
    if (!core) return false;
    std::lock_guard lock(core->mutex);
    return core->items.count(id_) != 0;
}

MainLoop::MainLoop(Mode mode, std::shared_ptr<Clock> clock, std::shared_ptr<ManualClock> manual)
    : mode_(mode), clock_(std::move(clock)), manual_(std::move(manual)), core_(std::make_shared<Handle::Core>()) {}

MainLoop::~MainLoop() = default;

std::unique_ptr<MainLoop> MainLoop::real() {
    return std::unique_ptr<MainLoop>(new MainLoop(Mode::real, std::make_shared<SystemClock>(), nullptr));
}

std::unique_ptr<MainLoop> MainLoop::deterministic(std::shared_ptr<ManualClock> clock) {
    if (!clock) clock = std::make_shared<ManualClock>();
    // The same clock is passed twice: once to read the time, once to move it.
    return std::unique_ptr<MainLoop>(new MainLoop(Mode::deterministic, clock, clock));
}

void MainLoop::post(Work work) { schedule(0, 0, std::move(work)); }

MainLoop::Handle MainLoop::postAfter(double delaySeconds, Work work) {
    return schedule(delaySeconds, 0, std::move(work));
}

MainLoop::Handle MainLoop::scheduleRepeating(double intervalSeconds, Work work, double /*toleranceSeconds*/) {
    // The negated comparison also refuses NaN, and isfinite refuses infinity.
    if (!(intervalSeconds > 0) || !std::isfinite(intervalSeconds))
        throw std::invalid_argument("a repeating timer needs a positive interval");
    return schedule(intervalSeconds, intervalSeconds, std::move(work));
}

MainLoop::Handle MainLoop::schedule(double delay, double interval, Work work) {
    if (!(delay > 0)) delay = 0;  // also NaN
    const double due = now() + delay;
    uint64_t id;
    {
        std::lock_guard lock(core_->mutex);
        id = core_->nextID++;
        const Handle::Core::Key key{due, id};
        core_->items[id] = Handle::Core::Item{std::make_shared<Work>(std::move(work)), interval, true, key};
        core_->queue.emplace(key, id);
        core_->wake.notify_all();
    }
    core_->wakeDriver();
    return Handle(core_, id);
}

// Runs at most one item, the earliest, if it is due at `time` or before. True means one was taken,
// even if its work threw.
bool MainLoop::runOneDueBy(double time) {
    std::shared_ptr<Work> work;
    uint64_t id;
    double due;
    double interval;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->queue.empty() || core_->queue.begin()->first.first > time) return false;
        auto first = core_->queue.begin();
        id = first->second;
        due = first->first.first;
        core_->queue.erase(first);
        auto& item = core_->items.at(id);
        // This second reference keeps the function alive when a timer cancels itself and its item
        // is erased in mid-run.
        work = item.work;
        interval = item.interval;
        if (interval > 0) {
            item.queued = false;
        } else {
            core_->items.erase(id);
        }
    }
    try {
        (*work)();
    } catch (const std::exception& error) {
        logger().error(std::string("work on the main loop failed: ") + error.what());
    } catch (...) {
        logger().error("work on the main loop failed");
    }
    if (interval > 0) {
        std::lock_guard lock(core_->mutex);
        auto found = core_->items.find(id);
        if (found != core_->items.end()) {  // not cancelled while it ran
            const double present = now();
            double next = due + interval;
            // Missed turns are skipped, not made up, and the timer keeps its rhythm: due 10,
            // interval 2 and present 15 give 12 first, then 12 + 2 * floor(1.5 + 1) = 16.
            if (next <= present) next += interval * std::floor((present - next) / interval + 1);
            found->second.key = {next, id};
            found->second.queued = true;
            core_->queue.emplace(found->second.key, id);
        }
    }
    return true;
}

void MainLoop::run() {
    if (mode_ != Mode::real) throw std::logic_error("run() belongs to the real main loop");
    core_->loopThread.store(std::this_thread::get_id());
    // After a wait, whatever ended it, the loop starts again from the top, because the earliest
    // item may have been cancelled or overtaken and a quit may have come in.
    for (;;) {
        {
            std::unique_lock lock(core_->mutex);
            if (core_->quitRequested) {
                // The request is used up here, so run can be called again; a quit made before run
                // makes it return at once.
                core_->quitRequested = false;
                return;
            }
            if (core_->queue.empty()) {
                core_->wake.wait(lock);
                continue;
            }
            const double wait = core_->queue.begin()->first.first - now();
            if (wait > 0) {
                // The cap keeps a huge or infinite delay from overflowing the wait; after an hour
                // the rest is worked out anew.
                core_->wake.wait_for(lock, std::chrono::duration<double>(std::min(wait, 3600.0)));
                continue;
            }
        }
        runOneDueBy(now());
    }
}

void MainLoop::quit() {
    {
        std::lock_guard lock(core_->mutex);
        core_->quitRequested = true;
        core_->wake.notify_all();
    }
    core_->wakeDriver();
}

void MainLoop::setWakeHandler(std::function<void()> wake) {
    std::lock_guard lock(core_->mutex);
    core_->wakeHandler = wake ? std::make_shared<const Work>(std::move(wake)) : nullptr;
}

std::optional<double> MainLoop::secondsUntilDue() const {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    return std::max(0.0, core_->queue.begin()->first.first - now());
}

// The result tells the outside loop how long it may sleep: 0 when more work is already due,
// nullopt when nothing is queued.
std::optional<double> MainLoop::dispatchDue() {
    if (mode_ != Mode::real) throw std::logic_error("dispatchDue() belongs to the real main loop");
    core_->loopThread.store(std::this_thread::get_id());
    // Only what is due on entry: work that posts more work yields to the driving loop in between.
    const double time = now();
    while (runOneDueBy(time)) {
        std::lock_guard lock(core_->mutex);
        // Stops after the current item and leaves the flag set for takeQuitRequest to read and
        // clear.
        if (core_->quitRequested) break;
    }
    return secondsUntilDue();
}

bool MainLoop::takeQuitRequest() {
    std::lock_guard lock(core_->mutex);
    const bool asked = core_->quitRequested;
    core_->quitRequested = false;
    return asked;
}

// Does not move the clock, so later timers stay queued. It returns only when no due work is left,
// including work posted meanwhile.
size_t MainLoop::runUntilIdle() {
    if (mode_ != Mode::deterministic) throw std::logic_error("runUntilIdle() belongs to the deterministic main loop");
    core_->loopThread.store(std::this_thread::get_id());
    size_t count = 0;
    while (runOneDueBy(now())) ++count;
    return count;
}

// Work sees its own due time as the current time. With a timer of interval 1 set at time 0,
// advance(2.5) runs it at 1 and 2, leaves the clock at 2.5 and returns 2. Negative or NaN seconds
// count as 0.
size_t MainLoop::advance(double seconds) {
    if (mode_ != Mode::deterministic) throw std::logic_error("advance() belongs to the deterministic main loop");
    core_->loopThread.store(std::this_thread::get_id());
    const double target = now() + (seconds > 0 ? seconds : 0);
    size_t count = runUntilIdle();
    for (;;) {
        double due;
        {
            std::lock_guard lock(core_->mutex);
            if (core_->queue.empty() || core_->queue.begin()->first.first > target) break;
            due = core_->queue.begin()->first.first;
        }
        if (due > now()) manual_->advance(due - now());
        // The clock's sum may fall a rounding step short of `due`: run by the due time itself.
        while (runOneDueBy(std::max(due, now()))) ++count;
    }
    if (target > now()) manual_->advance(target - now());
    return count + runUntilIdle();
}

bool MainLoop::isLoopThread() const { return core_->loopThread.load() == std::this_thread::get_id(); }

}  // namespace pinloom::platform
