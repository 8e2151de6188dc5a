// Counts presses of the left mouse button anywhere on an X11 display, from the input extension's raw
// events on the root window: the desktop gives an input method no clicks of its own field, and a
// click anywhere is taken as one that may have moved the caret. The count is kept on a thread of its
// own with a connection of its own; without a display or the extension the count stays 0.
// `count` may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace pinloom::ibus {

class X11ClickCounter {
public:
    // Connects to `display` (empty: $DISPLAY).
    explicit X11ClickCounter(const std::string& display = {});
    ~X11ClickCounter();
    X11ClickCounter(const X11ClickCounter&) = delete;
    X11ClickCounter& operator=(const X11ClickCounter&) = delete;

    // Whether the counter hears the display's clicks.
    bool isListening() const { return listening_; }
    uint32_t count() const { return count_.load(std::memory_order_relaxed); }

private:
    struct Connection;
    void run(std::stop_token stop);

    std::unique_ptr<Connection> connection_;
    std::atomic<uint32_t> count_{0};
    bool listening_ = false;
    int wakeFds_[2] = {-1, -1};
    std::jthread thread_;  // last: it stops before the rest goes
};

}  // namespace pinloom::ibus
