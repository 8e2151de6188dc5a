// Owner of one open file descriptor: closes it when the owner goes, so every return and every throw
// between the open and the end of its use lets the descriptor go. Move-only; one thread at a time.
// Beside it, whole-buffer reads and writes on a descriptor with a deadline, for the pipes of the
// engine protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace pinloom::platform {

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes `fd`, which may be negative (a failed open): then the owner holds nothing.
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes the descriptor held, if any, ignoring close's error (nothing is left to do about it once
    // the caller is done with the file), and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor held and returns close's errno, 0 on success or when nothing was held: for
    // writers, whose data a failed close may have lost. The owner holds nothing afterwards.
    int close() noexcept;

private:
    int fd_ = -1;
};

// Seconds on the monotonic clock that the deadlines below are measured against.
double descriptorUptime();
// The poll time-out for `remaining` seconds: min(2147483647, remaining x 1000 + 1), truncated, and at
// least 1.
int pollTimeoutMilliseconds(double remaining);

// How a whole-buffer transfer ended: all bytes moved, the deadline passed first, or the descriptor
// failed (end of file, a closed peer, an error); after either failure part of the buffer may have moved.
enum class TransferResult { complete, timedOut, failed };

// Writes all of `bytes` to `fd`. With a deadline (seconds on `descriptorUptime`) `fd` must be
// non-blocking: a write is tried first and every wait for room sleeps in poll for at most the
// remaining time; without one the writes block. A reader that went away is `failed`, never the
// broken-pipe signal. An empty buffer is complete at once.
TransferResult writeWhole(int fd, std::span<const uint8_t> bytes, std::optional<double> deadline);
// Reads exactly `bytes.size()` bytes from `fd`, waiting as `writeWhole` does; with a deadline the
// first read waits in poll first unless `expectReady` (the rest of a message whose start has come).
TransferResult readWhole(int fd, std::span<uint8_t> bytes, std::optional<double> deadline, bool expectReady = false);

// Reads what `fd` holds, at most `bytes.size()` bytes, into the front of `bytes`, and sets `count` to
// how many came. `fd` must be non-blocking. Until `spinUntil` (seconds on `descriptorUptime`, at most
// `deadline`) it keeps trying without sleeping, yielding the processor between tries, for an answer
// known to follow within microseconds, so that it arrives without waking this thread; after that it
// sleeps in poll until `deadline`. An
// empty buffer is complete at once.
TransferResult readAvailable(int fd, std::span<uint8_t> bytes, double deadline, double spinUntil, size_t& count);

// Reads what a blocking `fd` holds, at least one byte and at most `bytes.size()`, into the front of
// `bytes`, waiting until something comes; sets `count` to how many came. End of file is `failed`.
TransferResult readSome(int fd, std::span<uint8_t> bytes, size_t& count);

// Told by ignoreBrokenPipeSignal (ProcessControl.h) that the process ignores the broken-pipe signal
// from now on, so that writes need not block it around every call.
void noteBrokenPipeSignalIgnored();

}  // namespace pinloom::platform
