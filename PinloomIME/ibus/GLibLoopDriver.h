// Runs the input method's main loop inside GLib's: the loop's work is dispatched from a source on the
// default main context, so the bus's calls, the engine's work and (under a Qt application) the panels'
// events all run on one thread. Made and destroyed on that thread.
#pragma once

#include "platform/MainLoop.h"

#include <functional>

namespace pinloom::ibus {

class GLibLoopDriver {
public:
    // `onQuit` runs on the GLib thread once the loop's `quit()` has been asked (it ends the GLib loop).
    GLibLoopDriver(platform::MainLoop& loop, std::function<void()> onQuit);
    ~GLibLoopDriver();
    GLibLoopDriver(const GLibLoopDriver&) = delete;
    GLibLoopDriver& operator=(const GLibLoopDriver&) = delete;

    struct Source;

private:
    platform::MainLoop& loop_;
    std::function<void()> onQuit_;
    Source* source_;
};

}  // namespace pinloom::ibus
