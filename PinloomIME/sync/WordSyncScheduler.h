// Turns many small change signals into few sync cycles: at most one cycle at a time, the first one a
// short burst delay after a change, consecutive scheduled starts at least a minimum interval apart,
// one follow-up cycle for changes that arrived while a cycle ran, and a way to demand a cycle now and
// receive its report. The cycle itself is the `perform` operation given at creation; it may finish on
// any thread. The runtime makes one over the sync manager (`MacWordSyncScheduler`).
// Main thread only (the loop given at creation).
#pragma once

#include "platform/MainLoop.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace pinloom {

template <class Report>
class WordSyncScheduler : public std::enable_shared_from_this<WordSyncScheduler<Report>> {
public:
    // A cycle's report, or the error it ended with.
    using Outcome = std::variant<Report, std::exception_ptr>;
    using Completion = std::function<void(const Outcome&)>;
    // Runs one cycle and calls the completion once, from any thread.
    using Perform = std::function<void(Completion)>;

    static std::shared_ptr<WordSyncScheduler> make(platform::MainLoop& loop, double minimumInterval, double burstDelay,
                                                   Perform perform) {
        return std::shared_ptr<WordSyncScheduler>(
            new WordSyncScheduler(loop, minimumInterval, burstDelay, std::move(perform)));
    }
    ~WordSyncScheduler() { scheduled_.cancel(); }
    WordSyncScheduler(const WordSyncScheduler&) = delete;
    WordSyncScheduler& operator=(const WordSyncScheduler&) = delete;

    // Records one change and schedules a cycle when idle. Returns at once.
    void changed() {
        ++revision_;
        scheduleIfIdle();
    }

    // Calls `completion` with the outcome of a cycle that started after this call: a running cycle is
    // waited for first but does not count, and the fresh cycle starts without waiting for the interval
    // or the burst delay (a scheduled one is cancelled).
    void synchronizeImmediately(Completion completion) {
        ++revision_;
        flush(revision_, std::move(completion));
    }

    bool isIdle() const { return !scheduledPending_ && !active_; }

private:
    struct Waiter {
        uint64_t through;
        Completion completion;
    };
    struct Active {
        uint64_t through;  // the revision when the cycle started
        uint64_t id;
        std::vector<Waiter> waiters;
    };

    WordSyncScheduler(platform::MainLoop& loop, double interval, double burstDelay, Perform perform)
        : loop_(loop), perform_(std::move(perform)), interval_(interval), burstDelay_(burstDelay) {}

    void scheduleIfIdle() {
        if (scheduledPending_ || active_) return;
        const double now = loop_.now();
        const double delay = lastStart_ ? std::max(burstDelay_, *lastStart_ + interval_ - now) : burstDelay_;
        std::weak_ptr<WordSyncScheduler> weak = this->weak_from_this();
        scheduledPending_ = true;
        scheduled_ = loop_.postAfter(delay, [weak] {
            const auto self = weak.lock();
            if (!self) return;  // released while waiting: no cycle
            self->scheduledPending_ = false;
            self->flush(self->revision_, [](const Outcome&) {});
        });
    }

    // Waits for a cycle covering `through` and hands its outcome to `completion`.
    void flush(uint64_t through, Completion completion) {
        if (!active_) {
            scheduled_.cancel();
            scheduledPending_ = false;
            lastStart_ = loop_.now();
            const uint64_t id = ++nextCycleID_;
            active_ = Active{revision_, id, {}};
            active_->waiters.push_back({through, std::move(completion)});
            std::weak_ptr<WordSyncScheduler> weak = this->weak_from_this();
            platform::MainLoop* loop = &loop_;
            loop_.post([weak, id, loop] {
                const auto self = weak.lock();
                if (!self) return;
                self->perform_([weak, id, loop](const Outcome& outcome) {
                    loop->post([weak, id, outcome] {
                        if (const auto self = weak.lock()) self->finished(id, outcome);
                    });
                });
            });
            return;
        }
        active_->waiters.push_back({through, std::move(completion)});
    }

    void finished(uint64_t id, const Outcome& outcome) {
        if (!active_ || active_->id != id) return;
        Active cycle = std::move(*active_);
        active_.reset();
        // Changes arrived while it ran: one follow-up cycle, timed by the usual rule.
        if (cycle.through < revision_) scheduleIfIdle();
        for (auto& waiter : cycle.waiters) {
            if (cycle.through >= waiter.through) {
                waiter.completion(outcome);
            } else {
                // The cycle started before the change the caller needs: a fresh one.
                flush(waiter.through, std::move(waiter.completion));
            }
        }
    }

    platform::MainLoop& loop_;
    Perform perform_;
    double interval_;
    double burstDelay_;
    std::optional<double> lastStart_;
    uint64_t revision_ = 0;
    platform::MainLoop::Handle scheduled_;
    bool scheduledPending_ = false;
    std::optional<Active> active_;
    uint64_t nextCycleID_ = 0;
};

}  // namespace pinloom
