/*
 * Saves a terminal's settings before changing them, so the destructor can restore them.
 */
#include "platform/Terminal.h"

#include <termios.h>
#include <unistd.h>

namespace pinloom::platform {

bool isTerminal(int fd) noexcept { return ::isatty(fd) == 1; }

RawTerminalMode::RawTerminalMode(int fd) : fd_(fd), saved_(std::make_unique<termios>()) {
    // Failure leaves active_ false, so the destructor touches nothing.
    if (::tcgetattr(fd_, saved_.get()) != 0) return;
    termios raw = *saved_;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
    // Return now arrives as 13 rather than 10, and Ctrl-S and Ctrl-Q as plain bytes.
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
}

RawTerminalMode::~RawTerminalMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, saved_.get());
}

long readSome(int fd, char* buffer, size_t size) noexcept { return static_cast<long>(::read(fd, buffer, size)); }

}  // namespace pinloom::platform
