// The input method's main thread: controllers, the runtime's state and the panels run their work here,
// one item at a time. Work is posted to run next, after a delay, or again and again on a repeating
// timer; delayed work and timers hand back a handle that cancels them.
//
// Two modes behind the same interface. The real loop (`MainLoop::real()`) runs in `run()` on the
// thread that calls it and waits on the monotonic clock. The deterministic loop
// (`MainLoop::deterministic()`) owns a virtual clock that moves only in `advance()`, and runs work
// only inside `runUntilIdle()` and `advance()`, so a test of a day-long schedule or a half-second
// hold neither sleeps nor races.
//
// `post`, `postAfter`, `scheduleRepeating`, `quit` and a handle's `cancel` may be called from any
// thread; `run`, `runUntilIdle` and `advance` from one thread only, which becomes the loop's thread.
// Work that throws is logged and dropped.
#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace pinloom::platform {

class MainLoop {
public:
    using Work = std::function<void()>;
    enum class Mode { real, deterministic };

    // Cancels one piece of delayed work or one timer. Copyable; a default handle refers to nothing.
    // The handle does not keep the loop alive: cancelling after the loop went does nothing.
    class Handle {
    public:
        Handle() = default;
        // Takes the work out of the loop so it never runs (again). True when it was still waiting;
        // false when it already ran (a one-shot), was cancelled before or never existed.
        bool cancel() const;
        // True while the work is waiting to run: a one-shot not yet run, a timer not yet cancelled.
        bool isPending() const;

    private:
        friend class MainLoop;
        struct Core;
        Handle(std::weak_ptr<Core> core, uint64_t id) : core_(std::move(core)), id_(id) {}
        std::weak_ptr<Core> core_;
        uint64_t id_ = 0;
    };

    static std::unique_ptr<MainLoop> real();
    // A loop on a virtual clock that starts at `clock`'s present time (a fresh ManualClock by default);
    // tests may hand the same clock to the other objects they drive.
    static std::unique_ptr<MainLoop> deterministic(std::shared_ptr<ManualClock> clock = nullptr);
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    Mode mode() const { return mode_; }
    // The loop's clock: the system's in the real mode, the virtual one in the deterministic mode.
    std::shared_ptr<Clock> clock() const { return clock_; }
    // The clock's monotonic seconds.
    double now() const { return clock_->monotonicSeconds(); }

    // Runs `work` after the work already due.
    void post(Work work);
    // Runs `work` once `delaySeconds` have passed (negative counts as 0).
    Handle postAfter(double delaySeconds, Work work);
    // Runs `work` every `intervalSeconds` (the first time one interval from now) until cancelled. A
    // tick that comes late does not make up for missed ones; the next keeps the timer's rhythm.
    // `toleranceSeconds` lets the system group wake-ups; this loop fires on time and ignores it.
    // Throws std::invalid_argument for an interval that is not a positive number.
    Handle scheduleRepeating(double intervalSeconds, Work work, double toleranceSeconds = 0);

    // Real mode: runs work as it comes due until `quit()`; returns at once when quit was already
    // asked. Throws std::logic_error in the deterministic mode.
    void run();
    // Makes `run()` return once the item it is running (if any) is done. Any thread.
    void quit();

    // Deterministic mode: runs every item due at the present virtual time, including items that
    // become due while doing so, and returns how many ran. Throws std::logic_error in the real mode.
    size_t runUntilIdle();
    // Deterministic mode: moves the virtual clock forward by `seconds`, stopping at each due time on
    // the way to run what is due then, in due order. Returns how many items ran.
    size_t advance(double seconds);

    // True on the thread that runs the loop (the last caller of run, runUntilIdle or advance).
    bool isLoopThread() const;

    // Another event loop (a toolkit's) may drive the real loop instead of `run()`: it installs a wake
    // handler, which is called from any thread whenever work is added, cancelled or quit is asked, and
    // on each wake-up calls `dispatchDue()` on its own thread, which becomes the loop's thread.
    // `dispatchDue` runs the work due now and returns the seconds until the next item is due (nullopt
    // when nothing waits). `takeQuitRequest` says once whether `quit()` was called since.
    void setWakeHandler(std::function<void()> wake);
    std::optional<double> dispatchDue();
    std::optional<double> secondsUntilDue() const;
    bool takeQuitRequest();

private:
    MainLoop(Mode mode, std::shared_ptr<Clock> clock, std::shared_ptr<ManualClock> manual);
    Handle schedule(double delay, double interval, Work work);
    // Runs the earliest item due by `time`; false when there is none.
    bool runOneDueBy(double time);

    Mode mode_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<ManualClock> manual_;  // the deterministic mode's clock
    std::shared_ptr<Handle::Core> core_;
};

}  // namespace pinloom::platform
