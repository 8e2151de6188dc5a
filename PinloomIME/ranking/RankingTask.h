// The task machinery of sentence re-ranking: a cancellation flag that the controller, a ranking race
// and the rankers share, and the executor a ranking step runs on (the main loop in tests and for
// main-thread work, a serial queue for the rankers and the controller's background ranking task).
// Both may be used from any thread.
#pragma once

#include "platform/MainLoop.h"
#include "platform/SerialQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pinloom {

// A shared cancellation flag. Copies refer to the same flag; a default token is never cancelled.
// `child()` gives a token that is cancelled with its parent and may also be cancelled alone, which is
// how a race stops the loser without stopping the task that started it.
class RankingCancellation {
public:
    // A fresh flag that nobody has cancelled.
    static RankingCancellation make();
    RankingCancellation() = default;

    bool isCancelled() const;
    // Sets the flag and runs the registered handlers once, on the calling thread. A token that is not
    // cancellable (default-made) ignores it.
    void cancel() const;
    // Runs `handler` when the flag is set; at once (on this thread) when it already is. The handler
    // must not block.
    void onCancel(std::function<void()> handler) const;
    // A token cancelled together with this one.
    RankingCancellation child() const;

private:
    struct State;
    explicit RankingCancellation(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Where ranking work runs and which clock its deadlines read.
class RankingExecutor {
public:
    using Work = std::function<void()>;
    // Cancels delayed work; a default-made one does nothing.
    using Cancel = std::function<void()>;

    virtual ~RankingExecutor() = default;
    // Monotonic seconds of the executor's clock.
    virtual double now() const = 0;
    virtual void post(Work work) = 0;
    virtual Cancel postAfter(double delaySeconds, Work work) = 0;

    // Views of the two work loops of the platform; the loop must outlive the view.
    static std::shared_ptr<RankingExecutor> on(platform::MainLoop& loop);
    static std::shared_ptr<RankingExecutor> on(platform::SerialQueue& queue);
};

}  // namespace pinloom
