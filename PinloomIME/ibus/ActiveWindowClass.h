// The class of the window the desktop has active, for telling which program a field belongs to when
// the input method bus names only a toolkit. On X11 it is the `WM_CLASS` of the root window's
// `_NET_ACTIVE_WINDOW`; on Wayland, or without a window manager that sets the property, there is none.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace pinloom::ibus {

// Both strings of a window's class: the instance name and the class name.
struct WindowClass {
    std::string instance;
    std::string className;
    bool operator==(const WindowClass&) const = default;
};

class ActiveWindowClass {
public:
    virtual ~ActiveWindowClass() = default;
    virtual std::optional<WindowClass> activeWindowClass() = 0;
};

// Reads the X server named by `display` (empty: `DISPLAY`); a display that cannot be opened answers
// nothing, every time, without trying again on each focus change.
std::unique_ptr<ActiveWindowClass> makeX11ActiveWindowClass(const std::string& display = {});

// The program a field belongs to, from the client name the bus gives at focus-in: the name without its
// toolkit prefix ("gtk3-im:gnome-text-editor" is "gnome-text-editor"). Qt's input context always says
// "QIBusInputContext" and XIM clients say "xim", which name no program, and a focus-in may come with
// no name at all: then the active window's class names it, the string the built-in English set knows
// first, else its instance name.
std::string applicationIdentifier(const std::string& clientName, ActiveWindowClass* windows);

}  // namespace pinloom::ibus
