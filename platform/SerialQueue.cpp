#include "platform/SerialQueue.h"

#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pinloom::platform {

namespace {

// The longest single sleep of the worker. A manual clock does not wake the worker when it moves, so
// the worker looks at the clock again at least this often; waitUntilIdle() wakes it at once.
constexpr double kMaxSleepSeconds = 1.0;

void nameThisThread(const std::string& label) {
    // Linux thread names hold 15 bytes; keep the end, which tells queues apart best.
    std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

void lowerThisThreadPriority() {
    // Best effort: a failure leaves the thread at normal priority.
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, 10);
}

}  // namespace

SerialQueue::SerialQueue(std::string label, Priority priority, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), clock_(clock ? std::move(clock) : Clock::shared()) {
    thread_ = std::thread([this, priority] { run(priority); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

SerialQueue::WorkID SerialQueue::async(std::function<void()> work) { return asyncAfter(0, std::move(work)); }

SerialQueue::WorkID SerialQueue::asyncAfter(double delaySeconds, std::function<void()> work) {
    const double due = clock_->monotonicSeconds() + std::max(0.0, delaySeconds);
    WorkID id;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
        Key key{due, id};
        items_.emplace(key, std::move(work));
        keys_.emplace(id, key);
    }
    wake_.notify_all();
    return id;
}

bool SerialQueue::cancel(WorkID id) {
    std::lock_guard lock(mutex_);
    auto found = keys_.find(id);
    if (found == keys_.end()) return false;
    items_.erase(found->second);
    keys_.erase(found);
    idle_.notify_all();
    return true;
}

bool SerialQueue::hasDueWork(double now) const { return !items_.empty() && items_.begin()->first.first <= now; }

void SerialQueue::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    wake_.notify_all();  // the clock may have been moved by hand since the worker last looked
    idle_.wait(lock, [&] { return !running_ && (stopping_ || !hasDueWork(clock_->monotonicSeconds())); });
}

void SerialQueue::run(Priority priority) {
    nameThisThread(label_);
    if (priority == Priority::utility) lowerThisThreadPriority();

    std::unique_lock lock(mutex_);
    for (;;) {
        const double now = clock_->monotonicSeconds();
        if (hasDueWork(now)) {
            auto first = items_.begin();
            std::function<void()> work = std::move(first->second);
            keys_.erase(first->first.second);
            items_.erase(first);
            running_ = true;
            lock.unlock();
            try {
                work();
            } catch (const std::exception& error) {
                Logger(label_).error(std::string("queued work failed: ") + error.what());
            } catch (...) {
                Logger(label_).error("queued work failed");
            }
            work = nullptr;  // release what the work captured before reporting idle
            lock.lock();
            running_ = false;
            idle_.notify_all();
            continue;
        }
        if (stopping_) break;
        idle_.notify_all();
        double sleep = kMaxSleepSeconds;
        if (!items_.empty()) sleep = std::min(sleep, items_.begin()->first.first - now);
        wake_.wait_for(lock, std::chrono::duration<double>(sleep));
    }
    // Delayed work that never came due is dropped with the queue.
    items_.clear();
    keys_.clear();
    idle_.notify_all();
}

}  // namespace pinloom::platform
