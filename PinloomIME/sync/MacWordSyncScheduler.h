// The input method's sync scheduler: one cycle of the sync manager at most every 300 s, the first one
// 2 s after a change, run on a queue of its own (a cycle reads and writes files and talks to the
// cloud). Each cycle's report reaches `onReport` on the main loop before its waiters get it.
// Main thread only.
#pragma once

#include "PinloomIME/sync/WordSyncScheduler.h"
#include "PinloomSync/manager/CloudKitSyncManager.h"
#include "PinloomSync/manager/SyncCycleReport.h"

#include <functional>
#include <memory>

namespace pinloom {

using MacWordSyncScheduler = WordSyncScheduler<sync::SyncCycleReport>;

inline constexpr double wordSyncMinimumInterval = 300;
inline constexpr double wordSyncBurstDelay = 2;

std::shared_ptr<MacWordSyncScheduler> makeMacWordSyncScheduler(
    platform::MainLoop& loop, std::shared_ptr<sync::CloudKitSyncManager> manager,
    std::function<void(const sync::SyncCycleReport&)> onReport = {});

}  // namespace pinloom
