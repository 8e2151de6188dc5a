// Writes learned events into their change queues on a thread of its own, so a key never waits for a
// disk's flushes (every queue file is flushed, and so is its folder). Events are written in the order
// they were given, whatever their queue. A write that fails keeps the event in memory; it is tried
// again before the next event of that queue and when the writer finishes, and beyond 512 kept events
// of one queue the oldest is given up (and logged). The engine program shares one writer among its
// sessions. Any thread may call it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PinloomCore/personal/DeltaLog.h"

namespace pinloom {

class DeltaLogWriter final {
public:
    // An event in no queue file yet, and the queue it goes into.
    struct Unwritten {
        const DeltaLog* log;
        UserDictDeltaEvent event;
    };

    // Starts the thread; without one to be had, every event is written on its caller's thread.
    DeltaLogWriter();
    // finish().
    ~DeltaLogWriter();
    DeltaLogWriter(const DeltaLogWriter&) = delete;
    DeltaLogWriter& operator=(const DeltaLogWriter&) = delete;

    // Gives one event for `log` and returns at once; once finished, writes it before returning.
    void append(std::shared_ptr<const DeltaLog> log, UserDictDeltaEvent event);
    // Returns once every event given before the call is in a file or kept after a failed write.
    void drain();
    // Runs `read` while no write can land, with every event in no file yet (kept ones of a queue
    // before its waiting ones, each queue in write order): what `read` finds in the queues and what
    // it is given hold each event exactly once.
    void whileSteady(const std::function<void(const std::vector<Unwritten>&)>& read);
    // The events in no file yet, as whileSteady gives them.
    std::vector<Unwritten> unwritten();
    // Writes everything given, tries the kept events once more and ends the thread; later events are
    // written on their caller's thread. Safe to call more than once and from several threads.
    void finish() noexcept;

private:
    struct Waiting {
        std::shared_ptr<const DeltaLog> log;
        UserDictDeltaEvent event;
    };
    struct Kept {
        std::shared_ptr<const DeltaLog> log;
        std::vector<UserDictDeltaEvent> events;
    };

    void run();
    // Writes the queue's kept events and then `event`, keeping what fails. Called with files_ held.
    void write(const std::shared_ptr<const DeltaLog>& log, const UserDictDeltaEvent& event);
    // One attempt at every kept event (of one queue: true when none is left). Called with files_ held.
    void writeKept() noexcept;
    bool writeKept(Kept& kept) noexcept;
    std::vector<Unwritten> unwrittenLocked() const;

    // Held for each write and by whileSteady; taken before lock_ when both are.
    std::mutex files_;
    std::map<const DeltaLog*, Kept> kept_;  // guarded by files_
    // Guards the rest.
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<Waiting> waiting_;
    uint64_t given_ = 0;
    uint64_t done_ = 0;
    bool stopping_ = false;
    bool ended_ = false;  // no thread writes any more
    std::mutex finishing_;
    std::thread thread_;
};

}  // namespace pinloom
