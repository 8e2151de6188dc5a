// Ends a GLib loop that runs on a context of its own thread, from any thread: used by the desktop
// watchers (power, sleep) that keep such a loop.
#pragma once

#include <glib.h>

namespace pinloom {

// Asks `loop`, which runs on `context`, to quit. A quit before the loop runs would be lost, so the
// quit is an idle source on its context, which ends the loop whenever it runs.
void quitLoopOnItsContext(GMainLoop* loop, GMainContext* context);

}  // namespace pinloom
