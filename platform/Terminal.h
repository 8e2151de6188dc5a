// The terminal a tool talks to: whether a descriptor is one, raw input on it, and plain reads.
#pragma once

#include <cstddef>
#include <memory>

struct termios;

namespace pinloom::platform {

// Whether `fd` is open on a terminal.
bool isTerminal(int fd) noexcept;

// Raw terminal input on `fd` for the life of the object: no echo, no line editing, no signal keys,
// each byte as it is typed. When `fd` is not a terminal (or its mode cannot be set) nothing changes.
// Leaving puts the mode back as it was.
class RawTerminalMode {
public:
    explicit RawTerminalMode(int fd);
    RawTerminalMode(const RawTerminalMode&) = delete;
    RawTerminalMode& operator=(const RawTerminalMode&) = delete;
    ~RawTerminalMode();

    // Whether the raw mode was set.
    bool active() const noexcept { return active_; }

private:
    int fd_;
    bool active_ = false;
    // The terminal's mode before.
    std::unique_ptr<termios> saved_;
};

// Reads up to `size` bytes from `fd`, waiting for at least one: the count read, 0 at the end of the
// input, negative on an error (an interrupted read included).
long readSome(int fd, char* buffer, size_t size) noexcept;

}  // namespace pinloom::platform
