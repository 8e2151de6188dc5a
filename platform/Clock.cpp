#include "platform/Clock.h"

#include <chrono>
#include <mutex>

namespace pinloom::platform {

namespace {
std::mutex gClockMutex;
std::shared_ptr<Clock> gClock;
}  // namespace

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard lock(gClockMutex);
    if (!gClock) gClock = std::make_shared<SystemClock>();
    return gClock;
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

double SystemClock::monotonicSeconds() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SystemClock::wallSeconds() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

ManualClock::ManualClock(double wall, double monotonic) : wall_(wall), monotonic_(monotonic) {}

void ManualClock::advance(double seconds) {
    wall_.store(wall_.load() + seconds);
    monotonic_.store(monotonic_.load() + seconds);
}

}  // namespace pinloom::platform
