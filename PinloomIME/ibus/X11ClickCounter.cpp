/*
 * Counts left button presses across a whole X display from raw XInput2 events read on a background
 * thread. The constructor connects, selects the events and makes a wake pipe, and starts the
 * thread only if all of that worked. From then on the thread is the one reading the connection,
 * until the destructor wakes it through the pipe and joins it.
 */
#include "PinloomIME/ibus/X11ClickCounter.h"

#include "platform/Log.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pinloom::ibus {

namespace {

// A connection that breaks ends the counting, not the process (Xlib's own answer is to exit).
void keepRunning(Display*, void*) {}

}  // namespace

struct X11ClickCounter::Connection {
    Display* display = nullptr;
    int opcode = 0;
    // Runs when the counter's members are destroyed, after its destructor has joined the thread
    // that uses the display.
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

X11ClickCounter::X11ClickCounter(const std::string& display) : connection_(std::make_unique<Connection>()) {
    const platform::Logger log("ibus");
    // A null name makes Xlib use the DISPLAY environment variable.
    connection_->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!connection_->display) {
        log.info("no X display: left clicks are not counted");
        return;
    }
    XSetIOErrorExitHandler(connection_->display, keepRunning, nullptr);
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(connection_->display, "XInputExtension", &connection_->opcode, &event, &error) ||
        XIQueryVersion(connection_->display, &major, &minor) != Success) {
        log.info("the X server has no input extension 2: left clicks are not counted");
        return;
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawButtonPress);
    // Raw events are delivered to root windows, whichever client's window is clicked.
    XIEventMask events{XIAllMasterDevices, static_cast<int>(sizeof(mask)), mask};
    XISelectEvents(connection_->display, DefaultRootWindow(connection_->display), &events, 1);
    XFlush(connection_->display);
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) return;
    listening_ = true;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

X11ClickCounter::~X11ClickCounter() {
    if (thread_.joinable()) {
        thread_.request_stop();
        const char wake = 0;
        // The thread sleeps in `poll` without a timeout, so the stop request alone would not wake
        // it. The descriptors are closed only after the join because `poll` still uses one.
        [[maybe_unused]] const auto written = ::write(wakeFds_[1], &wake, 1);
        thread_.join();
    }
    for (int fd : wakeFds_)
        if (fd >= 0) ::close(fd);
}

void X11ClickCounter::run(std::stop_token stop) {
    Display* display = connection_->display;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    while (!stop.stop_requested()) {
        // Xlib may already hold events in its own queue, which do not make the socket readable, so
        // the queue is emptied before sleeping.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != connection_->opcode) continue;
            if (!XGetEventData(display, cookie)) continue;
            // For a raw button event `detail` is the button number, and 1 is the left one. Relaxed
            // order is enough, as the count publishes no other data.
            if (cookie->evtype == XI_RawButtonPress && static_cast<XIRawEvent*>(cookie->data)->detail == 1)
                count_.fetch_add(1, std::memory_order_relaxed);
            XFreeEventData(display, cookie);
        }
        // An interrupted `poll` leaves nothing to read in `revents`, so the loop starts over.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the display went away: the count stays
        if (fds[1].revents & POLLIN) return;
    }
}

}  // namespace pinloom::ibus
