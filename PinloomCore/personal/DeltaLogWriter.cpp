/*
 * Passes events from callers to one worker thread through waiting_, and holds those that could not
 * be written in kept_. append queues under lock_; run takes the front event with files_ held and
 * hands it to write, which first retries what that queue has kept. Disk work is done without
 * lock_, so a slow write does not hold up append while the worker runs. Once ended_ is set, append
 * calls write itself.
 */
#include "PinloomCore/personal/DeltaLogWriter.h"

#include <iterator>
#include <string>
#include <system_error>

#include "platform/Log.h"

namespace pinloom {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("input-session");
    return log;
}

// Events kept per queue while its writes fail; beyond this the oldest are given up (and logged).
constexpr size_t maximumKeptEvents = 512;

}  // namespace

DeltaLogWriter::DeltaLogWriter() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        ended_ = true;
    }
}

DeltaLogWriter::~DeltaLogWriter() { finish(); }

void DeltaLogWriter::append(std::shared_ptr<const DeltaLog> log, UserDictDeltaEvent event) {
    if (!log) return;
    {
        std::lock_guard state(lock_);
        if (!ended_) {
            waiting_.push_back(Waiting{std::move(log), std::move(event)});
            ++given_;
            wake_.notify_one();
            return;
        }
    }
    // Reached only with ended_ set; log and event are still intact, since the branch that moves
    // them returns.
    std::lock_guard files(files_);
    write(log, event);
}

void DeltaLogWriter::drain() {
    std::unique_lock state(lock_);
    // Events leave waiting_ in the order they came, so done_ reaching this count covers those
    // given before the call, and later ones do not prolong the wait.
    const uint64_t target = given_;
    written_.wait(state, [&] { return done_ >= target || ended_; });
}

void DeltaLogWriter::whileSteady(const std::function<void(const std::vector<Unwritten>&)>& read) {
    std::lock_guard files(files_);
    std::vector<Unwritten> events;
    {
        std::lock_guard state(lock_);
        events = unwrittenLocked();
    }
    // lock_ is free again but files_ is not, so `read` must not call whileSteady or unwritten,
    // which would lock files_ a second time.
    read(events);
}

std::vector<DeltaLogWriter::Unwritten> DeltaLogWriter::unwritten() {
    std::vector<Unwritten> events;
    whileSteady([&](const std::vector<Unwritten>& found) { events = found; });
    return events;
}

std::vector<DeltaLogWriter::Unwritten> DeltaLogWriter::unwrittenLocked() const {
    std::vector<Unwritten> events;
    for (const auto& [log, kept] : kept_)
        for (const auto& event : kept.events) events.push_back({log, event});
    for (const auto& waiting : waiting_) events.push_back({waiting.log.get(), waiting.event});
    return events;
}

void DeltaLogWriter::finish() noexcept {
    std::lock_guard finishing(finishing_);
    {
        std::lock_guard state(lock_);
        if (ended_) return;
        stopping_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard files(files_);
    writeKept();
}

void DeltaLogWriter::run() {
    std::unique_lock state(lock_);
    for (;;) {
        wake_.wait(state, [&] { return !waiting_.empty() || stopping_; });
        // Stopping ends the loop only when nothing waits. lock_ stays held from this check until
        // ended_ is set, so an event is either queued in time to be seen here or written by its
        // caller.
        if (waiting_.empty()) break;
        // lock_ is released because files_ must be taken first; the opposite order could deadlock
        // with whileSteady.
        state.unlock();
        {
            // The event leaves the waiting ones only with files_ held, so whileSteady sees it in one
            // place or the other.
            std::lock_guard files(files_);
            state.lock();
            Waiting next = std::move(waiting_.front());
            waiting_.pop_front();
            state.unlock();
            try {
                write(next.log, next.event);
            } catch (const std::exception&) {
                // Only memory can fail here.
            }
        }
        state.lock();
        // Counts events that were only kept as well, or drain would hang after a failed write.
        ++done_;
        written_.notify_all();
    }
    ended_ = true;
    written_.notify_all();
}

// Stops at the first failure to preserve order: if the third of five events fails, the first two
// are erased and three stay.
bool DeltaLogWriter::writeKept(Kept& kept) noexcept {
    size_t written = 0;
    for (; written < kept.events.size(); ++written) {
        try {
            kept.log->append(kept.events[written]);
        } catch (const std::exception&) {
            break;
        }
    }
    if (written > 0) {
        logger().info("wrote " + std::to_string(written) + " learned change(s) kept since a failed write");
        kept.events.erase(kept.events.begin(), kept.events.begin() + std::ptrdiff_t(written));
    }
    return kept.events.empty();
}

void DeltaLogWriter::write(const std::shared_ptr<const DeltaLog>& log, const UserDictDeltaEvent& event) {
    // Earlier events first, so the queue keeps their order.
    auto found = kept_.find(log.get());
    // When kept events remain, the new one joins them without an attempt of its own, as writing it
    // now would put it ahead of older ones.
    if (found != kept_.end() && writeKept(found->second)) {
        kept_.erase(found);
        found = kept_.end();
    }
    if (found == kept_.end()) {
        try {
            log->append(event);
            return;
        } catch (const std::exception& error) {
            logger().error("learned change kept in memory, queue write failed: " + log->queueDirectory() + ": " +
                           error.what());
        }
        // Kept shares ownership of the log, so the pointer used as the map key stays valid after
        // callers let go of theirs.
        found = kept_.emplace(log.get(), Kept{log, {}}).first;
    }
    auto& events = found->second.events;
    events.push_back(event);
    if (events.size() > maximumKeptEvents) {
        logger().error("learned change given up after repeated queue write failures: " + events.front().text);
        events.erase(events.begin());
    }
}

void DeltaLogWriter::writeKept() noexcept {
    for (auto entry = kept_.begin(); entry != kept_.end();)
        entry = writeKept(entry->second) ? kept_.erase(entry) : std::next(entry);
}

}  // namespace pinloom
