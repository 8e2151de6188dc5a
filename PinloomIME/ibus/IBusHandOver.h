// The copy an install confirmed is no desktop engine: once the installer that started it has ended,
// it hands the desktop to the engine copy IBus runs from the same files and ends itself.
#pragma once

namespace pinloom::ibus {

// Where this session reaches an IBus whose global engine is Pinloom's, or that has none (the daemon
// drops the engine an install stopped), selects Pinloom's, so that the daemon starts the engine from
// the installed files. Answers whether it asked; without a reachable bus, or on another engine, it
// changes nothing (the user's choice of engine is left as it is).
bool reselectDesktopEngine();

}  // namespace pinloom::ibus
