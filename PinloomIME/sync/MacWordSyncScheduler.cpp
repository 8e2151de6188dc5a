/*
 * Ties the generic scheduler to the sync manager: a cycle is a blocking job on a serial queue, and
 * its result or exception goes back through `done`.
 */
#include "PinloomIME/sync/MacWordSyncScheduler.h"

#include "platform/SerialQueue.h"

namespace pinloom {

std::shared_ptr<MacWordSyncScheduler> makeMacWordSyncScheduler(
    platform::MainLoop& loop, std::shared_ptr<sync::CloudKitSyncManager> manager,
    std::function<void(const sync::SyncCycleReport&)> onReport) {
    // The operation below holds this pointer, so the queue lives as long as the scheduler does.
    auto queue = std::make_shared<platform::SerialQueue>("sync.scheduler");
    platform::MainLoop* mainLoop = &loop;
    return MacWordSyncScheduler::make(loop, wordSyncMinimumInterval, wordSyncBurstDelay,
                                      [queue, manager, mainLoop, onReport](MacWordSyncScheduler::Completion done) {
                                          queue->async([manager, mainLoop, onReport, done = std::move(done)] {
                                              try {
                                                  auto report = manager->synchronizeNow(true, true);
                                                  // Posted before `done` posts to the same loop, which
                                                  // sets the order of the two.
                                                  if (onReport)
                                                      mainLoop->post([onReport, report] { onReport(report); });
                                                  done(report);
                                              } catch (...) {
                                                  // Without this call the scheduler would count the
                                                  // cycle as running and start no other.
                                                  done(std::current_exception());
                                              }
                                          });
                                      });
}

}  // namespace pinloom
