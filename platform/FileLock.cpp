/*
 * Retries a non-blocking flock until it succeeds, fails for a reason other than a competing lock,
 * or runs past the deadline; the LockMode overload only picks the flock operation.
 */
#include "platform/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/file.h>
#include <thread>

namespace pinloom::platform {

bool lockWithin(int fd, int operation, double seconds) {
    using namespace std::chrono;
    // The first try comes before the deadline is looked at, so zero seconds still make one
    // attempt.
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    auto pause = microseconds(100);
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        const auto now = steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, deadline - now));
        pause = std::min<microseconds>(pause * 2, milliseconds(1));
    }
}

bool lockWithin(int fd, LockMode mode, double seconds) {
    return lockWithin(fd, mode == LockMode::shared ? LOCK_SH : LOCK_EX, seconds);
}

}  // namespace pinloom::platform
