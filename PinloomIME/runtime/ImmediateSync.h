// One sync cycle asked for from a worker thread: the runtime's scheduler runs (or joins) it at once
// on its own queue, and the worker waits for the outcome. Never call it on the main loop, which the
// request goes through.
#pragma once

#include "PinloomSync/manager/SyncCycleReport.h"

#include <chrono>
#include <memory>

namespace pinloom {

class PinloomIMKitRuntime;

// The cycle's report; throws what the cycle threw, "输入法正在退出" when the runtime is gone and
// "同步超时" when no outcome came within `limit`.
sync::SyncCycleReport synchronizeImmediatelyFromWorker(const std::weak_ptr<PinloomIMKitRuntime>& runtime,
                                                       std::chrono::seconds limit);

}  // namespace pinloom
