// Time sources that tests can replace: a monotonic clock for deadlines and delays, and a wall clock
// (seconds since 1970-01-01 UTC) for records.
#pragma once

#include <atomic>
#include <memory>

namespace pinloom::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds from an arbitrary origin; never goes back.
    virtual double monotonicSeconds() const = 0;
    // Seconds since 1970-01-01 UTC.
    virtual double wallSeconds() const = 0;

    // The process-wide clock: the system clock unless a test installed another.
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

class SystemClock final : public Clock {
public:
    double monotonicSeconds() const override;
    double wallSeconds() const override;
};

// A clock that moves only when told; thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double wall = 1'700'000'000.0, double monotonic = 1000.0);
    double monotonicSeconds() const override { return monotonic_.load(); }
    double wallSeconds() const override { return wall_.load(); }
    void advance(double seconds);
    void setWall(double seconds) { wall_.store(seconds); }

private:
    std::atomic<double> wall_;
    std::atomic<double> monotonic_;
};

}  // namespace pinloom::platform
