/*
 * Carries cancellation from a task down to the work it started, and puts the two platform loops
 * behind one executor interface. Copies of a token share one state, a flag plus the handlers
 * waiting for it. A child has its own state and is linked by a handler in its parent, so
 * cancelling flows down and not up. The mutex orders setting the flag against adding a handler,
 * while reading the flag takes no lock.
 */
#include "PinloomIME/ranking/RankingTask.h"

#include <atomic>

namespace pinloom {

struct RankingCancellation::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::function<void()>> handlers;
};

RankingCancellation RankingCancellation::make() { return RankingCancellation(std::make_shared<State>()); }

bool RankingCancellation::isCancelled() const { return state_ && state_->cancelled.load(); }

void RankingCancellation::cancel() const {
    if (!state_) return;
    std::vector<std::function<void()>> handlers;
    {
        // Setting the flag and taking the list happen under one lock, so a handler registered at
        // the same moment is either in this list or sees the flag and runs at once.
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.exchange(true)) return;
        handlers.swap(state_->handlers);
    }
    // Runs outside the lock, because a handler may call back into this token and the mutex is not
    // recursive.
    for (auto& handler : handlers) handler();
}

void RankingCancellation::onCancel(std::function<void()> handler) const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            state_->handlers.push_back(std::move(handler));
            return;
        }
    }
    handler();
}

RankingCancellation RankingCancellation::child() const {
    // A child of a default token can still be cancelled by itself.
    auto token = make();
    // The parent holds the child only weakly, so a long-lived task does not collect every race's flag.
    std::weak_ptr<State> weak = token.state_;
    onCancel([weak] {
        if (auto state = weak.lock()) RankingCancellation(state).cancel();
    });
    return token;
}

namespace {

class MainLoopExecutor final : public RankingExecutor {
public:
    explicit MainLoopExecutor(platform::MainLoop& loop) : loop_(loop) {}
    double now() const override { return loop_.now(); }
    void post(Work work) override { loop_.post(std::move(work)); }
    Cancel postAfter(double delay, Work work) override {
        auto handle = loop_.postAfter(delay, std::move(work));
        return [handle] { handle.cancel(); };
    }

private:
    platform::MainLoop& loop_;
};

class SerialQueueExecutor final : public RankingExecutor {
public:
    explicit SerialQueueExecutor(platform::SerialQueue& queue) : queue_(queue) {}
    double now() const override { return queue_.clock()->monotonicSeconds(); }
    void post(Work work) override { queue_.async(std::move(work)); }
    Cancel postAfter(double delay, Work work) override {
        auto id = queue_.asyncAfter(delay, std::move(work));
        // Captures the queue and not this view, so cancelling still works after the executor is
        // gone.
        auto* queue = &queue_;
        return [queue, id] { queue->cancel(id); };
    }

private:
    platform::SerialQueue& queue_;
};

}  // namespace

std::shared_ptr<RankingExecutor> RankingExecutor::on(platform::MainLoop& loop) {
    return std::make_shared<MainLoopExecutor>(loop);
}

std::shared_ptr<RankingExecutor> RankingExecutor::on(platform::SerialQueue& queue) {
    return std::make_shared<SerialQueueExecutor>(queue);
}

}  // namespace pinloom
