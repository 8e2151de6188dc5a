/*
 * Lets a worker thread block on one sync cycle: the request is posted to the main loop, the
 * scheduler is asked there, and a promise carries the outcome back. The runtime is held weakly
 * while waiting, so a slow cycle does not keep it alive.
 */
#include "PinloomIME/runtime/ImmediateSync.h"

#include "PinloomIME/runtime/PinloomIMKitRuntime.h"

#include <future>
#include <stdexcept>

namespace pinloom {

sync::SyncCycleReport synchronizeImmediatelyFromWorker(const std::weak_ptr<PinloomIMKitRuntime>& runtime,
                                                       std::chrono::seconds limit) {
    auto alive = runtime.lock();
    if (!alive) throw std::runtime_error("输入法正在退出");
    // The loop lives as long as the process; the runtime itself is looked up again on it.
    platform::MainLoop& loop = alive->mainLoop();
    // Keeping this reference through the wait could make the worker the last owner and run the
    // runtime's destructor on its thread.
    alive.reset();
    // Shared with the callbacks, because an outcome may still arrive after a timeout has ended
    // this function.
    auto outcome = std::make_shared<std::promise<MacWordSyncScheduler::Outcome>>();
    auto future = outcome->get_future();
    loop.post([runtime, outcome] {
        auto self = runtime.lock();
        if (!self) {
            outcome->set_value(std::make_exception_ptr(std::runtime_error("输入法正在退出")));
            return;
        }
        self->syncScheduler().synchronizeImmediately(
            [outcome](const MacWordSyncScheduler::Outcome& result) { outcome->set_value(result); });
    });
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("同步超时");
    const auto result = future.get();
    // Failures travel as a value of the variant, not through set_exception, so they are thrown
    // here by hand.
    if (const auto* failure = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*failure);
    return std::get<sync::SyncCycleReport>(result);
}

}  // namespace pinloom
