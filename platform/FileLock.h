// Advisory whole-file locks (flock) that give up after a while instead of waiting for ever on a
// process that holds the lock and hangs. The lock goes with the descriptor's last close.
#pragma once

namespace pinloom::platform {

// Takes `operation` (LOCK_SH or LOCK_EX) on `fd` within `seconds`, polling a non-blocking lock with
// pauses growing from 0.1 ms to 1 ms. False when the time ran out or flock failed otherwise (errno
// says which). Any thread.
bool lockWithin(int fd, int operation, double seconds);

enum class LockMode { shared, exclusive };
// The same for callers that name the lock rather than give flock's operation.
bool lockWithin(int fd, LockMode mode, double seconds);

}  // namespace pinloom::platform
