// The desktop host: the input method as an IBus engine named "pinloom". It connects to the user's
// IBus daemon, offers the engine under the component's bus name, makes one engine host per input
// context and runs the main loop inside GLib's until the loop quits or the daemon goes away.
// Main thread only.
#pragma once

#include "PinloomIME/imk/Server.h"
#include "platform/MainLoop.h"

#include <functional>

namespace pinloom::ibus {

inline constexpr const char* kEngineName = "pinloom";
inline constexpr const char* kComponentBusName = "org.freedesktop.IBus.Pinloom";

// The event loop the engine runs in: GLib's own by default; a Qt application's `exec` and `quit` when
// the process has windows (Qt's loop on Linux is GLib's, so the bus is served there too).
struct EventLoop {
    std::function<void()> run;
    std::function<void()> quit;
};

// Runs until the end; returns the exit status (1 when there is no daemon to connect to or the bus
// name is taken). `screenHeight` is the height the caret rectangles are measured against.
int runEngine(imk::Server& server, platform::MainLoop& loop, double screenHeight, EventLoop eventLoop = {});

}  // namespace pinloom::ibus
