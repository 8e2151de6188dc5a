// Owner of one open file descriptor: closes it when the owner goes, so every return and every throw
// between the open and the end of its use lets the descriptor go. Move-only; one thread at a time.
#pragma once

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

}  // namespace pinloom::platform
