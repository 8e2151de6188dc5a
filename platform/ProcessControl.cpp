/*
 * Covers the process's dealings with its parent: draining an input descriptor, reporting readiness
 * and turning stop signals into a return value. StopSignalWaiter blocks SIGTERM and SIGINT so that
 * wait() can collect them, and endAsTerminated() lifts that block for SIGTERM before raising it.
 */
#include "platform/ProcessControl.h"

#include "platform/Clock.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace pinloom::platform {

namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

}  // namespace

bool discardUntilEndOfInput(int fd, double timeoutSeconds) {
    const double deadline = Clock::shared()->monotonicSeconds() + timeoutSeconds;
    char buffer[4096];
    for (;;) {
        // Worked out afresh each round, so neither interruptions nor steady input can stretch the
        // limit.
        const double remaining = deadline - Clock::shared()->monotonicSeconds();
        if (remaining <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, pollTimeoutMilliseconds(remaining));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A poll that runs out goes back to the deadline test above, which decides whether time is
        // up.
        if (ready == 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
}

void reportReadyAndSilenceOutput() {
    const unsigned char ready = 0x01;
    while (::write(1, &ready, 1) < 0 && errno == EINTR) {}
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // With descriptor 1 closed, open() may return 1 itself; it is then already in place, and
    // closing it would undo that.
    if (null >= 0 && null != 1) {
        ::dup2(null, 1);
        ::close(null);
    }
}

void ignoreBrokenPipeSignal() {
    std::signal(SIGPIPE, SIG_IGN);
    noteBrokenPipeSignalIgnored();
}

StopSignalWaiter::StopSignalWaiter() {
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool StopSignalWaiter::wait(std::stop_token stop, std::optional<double> timeoutSeconds) const {
    const sigset_t signals = stopSignals();
    const double start = Clock::shared()->monotonicSeconds();
    constexpr double pause = 0.2;
    while (!stop.stop_requested()) {
        double slice = pause;
        if (timeoutSeconds) {
            const double remaining = start + *timeoutSeconds - Clock::shared()->monotonicSeconds();
            if (remaining <= 0) return false;
            slice = std::min(slice, remaining);
        }
        // A slice is at most 0.2 s, or 200,000,000 ns, so the seconds part below comes out as 0.
        const auto nanoseconds = static_cast<long>(slice * 1e9);
        const timespec wait{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
        // Running out of time or being interrupted gives -1, and the loop looks at the stop
        // request and the limit again.
        if (::sigtimedwait(&signals, nullptr, &wait) > 0) return true;
    }
    return false;
}

void endAsTerminated() {
    // The default action comes back before the signal is unblocked, so one already pending also
    // ends the process.
    std::signal(SIGTERM, SIG_DFL);
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);
    // Sent to this thread, where it is no longer blocked.
    ::raise(SIGTERM);
    ::_exit(128 + SIGTERM);
}

}  // namespace pinloom::platform
