// The desktop host: the input method as an IBus engine named "pinloom". It connects to the user's
// IBus daemon, offers the engine under the component's bus name, makes one engine host per input
// context and runs the main loop inside GLib's until the loop quits or the daemon goes away.
// Main thread only.
#pragma once

#include "PinloomIME/imk/Server.h"
#include "platform/MainLoop.h"

namespace pinloom::ibus {

inline constexpr const char* kEngineName = "pinloom";
inline constexpr const char* kComponentBusName = "org.freedesktop.IBus.Pinloom";

// Runs until the end; returns the exit status (1 when there is no daemon to connect to or the bus
// name is taken). `screenHeight` is the height the caret rectangles are measured against.
int runEngine(imk::Server& server, platform::MainLoop& loop, double screenHeight);

}  // namespace pinloom::ibus
