// Fixtures shared by the diagnostics tests: a temporary folder and a manual clock installed as the
// process clock for the length of a test.
#pragma once

#include "platform/Clock.h"
#include "platform/tests/TestSupport.h"

#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <string>

namespace pinloom::testing {

using TempFolder = TempDir;

struct SharedManualClock {
    std::shared_ptr<platform::ManualClock> clock;
    // 2026-03-14T09:26:53.589Z
    explicit SharedManualClock(double wall = 1773480413.589) : clock(std::make_shared<platform::ManualClock>(wall)) {
        platform::Clock::setShared(clock);
    }
    ~SharedManualClock() { platform::Clock::setShared(nullptr); }
};

}  // namespace pinloom::testing
