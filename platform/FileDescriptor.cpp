#include "platform/FileDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace pinloom::platform {

namespace {

// Waits until `fd` has `events`: complete when it has, timedOut when the deadline passes first, failed
// when the peer is gone.
TransferResult waitFor(int fd, short events, double deadline) {
    for (;;) {
        double remaining = deadline - descriptorUptime();
        if (!(remaining > 0)) return TransferResult::timedOut;
        pollfd p{fd, events, 0};
        int result = ::poll(&p, 1, pollTimeoutMilliseconds(remaining));
        if (result == 0) return TransferResult::timedOut;
        if (result < 0) {
            if (errno == EINTR) continue;
            return TransferResult::failed;
        }
        if (!(p.revents & events)) return TransferResult::failed;
        return TransferResult::complete;
    }
}

// Linux has no per-descriptor switch for the broken-pipe signal, so a write blocks SIGPIPE for the
// calling thread and takes back a signal that the write itself raised; EPIPE then reaches the caller.
std::atomic<bool> brokenPipeIgnored{false};

ssize_t writeWithoutSigpipe(int fd, const uint8_t* data, size_t length) {
    if (brokenPipeIgnored.load(std::memory_order_relaxed)) return ::write(fd, data, length);
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    // A SIGPIPE can be pending here only if this thread had it blocked already: otherwise it would
    // have been delivered. Only then is it asked for (it stays the caller's; the write's own is taken).
    bool alreadyPending = false;
    if (sigismember(&previous, SIGPIPE)) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        alreadyPending = sigismember(&pending, SIGPIPE);
    }
    ssize_t n = ::write(fd, data, length);
    int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE && !alreadyPending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return n;
}

// The loop of both directions: wait (with a deadline), move what the descriptor takes, repeat.
// With a deadline the descriptor is non-blocking and a transfer is tried before any wait when it is
// likely to move bytes (`waitFirst` false: a write, the rest of a message); a poll comes only when
// the descriptor has nothing for it yet, so a ready pipe costs one call, not two.
template <class Transfer>
TransferResult transferWhole(int fd, short events, size_t size, std::optional<double> deadline, bool waitFirst,
                             Transfer transfer) {
    size_t done = 0;
    bool wait = waitFirst;
    while (done < size) {
        if (deadline && wait) {
            if (const TransferResult ready = waitFor(fd, events, *deadline); ready != TransferResult::complete)
                return ready;
        } else if (deadline && !(*deadline - descriptorUptime() > 0)) {
            return TransferResult::timedOut;  // a passed deadline moves nothing, ready or not
        }
        ssize_t n = transfer(done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            wait = false;
            continue;
        }
        if (n == 0) return TransferResult::failed;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait = true;
            continue;
        }
        if (errno == EINTR) continue;
        return TransferResult::failed;
    }
    return TransferResult::complete;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
}

void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close() noexcept {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
}

double descriptorUptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int pollTimeoutMilliseconds(double remaining) {
    double ms = std::min(2147483647.0, remaining * 1000.0 + 1.0);
    if (!(ms >= 1.0)) return 1;
    return static_cast<int>(ms);
}

TransferResult writeWhole(int fd, std::span<const uint8_t> bytes, std::optional<double> deadline) {
    return transferWhole(fd, POLLOUT, bytes.size(), deadline, false, [&](size_t done) {
        return writeWithoutSigpipe(fd, bytes.data() + done, bytes.size() - done);
    });
}

TransferResult readWhole(int fd, std::span<uint8_t> bytes, std::optional<double> deadline, bool expectReady) {
    return transferWhole(fd, POLLIN, bytes.size(), deadline, !expectReady,
                         [&](size_t done) { return ::read(fd, bytes.data() + done, bytes.size() - done); });
}

TransferResult readAvailable(int fd, std::span<uint8_t> bytes, double deadline, double spinUntil, size_t& count) {
    count = 0;
    if (bytes.empty()) return TransferResult::complete;
    bool spinning = true;
    for (;;) {
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        if (n > 0) {
            count = static_cast<size_t>(n);
            return TransferResult::complete;
        }
        if (n == 0) return TransferResult::failed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return TransferResult::failed;
        const double now = descriptorUptime();
        if (!(deadline - now > 0)) return TransferResult::timedOut;
        if (spinning && now < spinUntil) {
            // The writer is often woken on this very processor: give it the processor rather than
            // hold it while waiting for what it writes.
            sched_yield();
            continue;
        }
        spinning = false;
        if (const TransferResult ready = waitFor(fd, POLLIN, deadline); ready != TransferResult::complete) return ready;
    }
}

TransferResult readSome(int fd, std::span<uint8_t> bytes, size_t& count) {
    count = 0;
    if (bytes.empty()) return TransferResult::complete;
    for (;;) {
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        if (n > 0) {
            count = static_cast<size_t>(n);
            return TransferResult::complete;
        }
        if (n < 0 && errno == EINTR) continue;
        return TransferResult::failed;
    }
}

void noteBrokenPipeSignalIgnored() { brokenPipeIgnored.store(true, std::memory_order_relaxed); }

}  // namespace pinloom::platform
