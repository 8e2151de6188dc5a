#include "PinloomIME/ibus/ActiveWindowClass.h"

#include "PinloomIME/controller/AppLanguageMemoryStore.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pinloom::ibus {

namespace {

// Replies of the X server are owned by the caller and freed with free().
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

class X11ActiveWindowClass final : public ActiveWindowClass {
public:
    explicit X11ActiveWindowClass(const std::string& display) {
        // xcb reports errors in its replies (a window that went away between the two reads is an
        // empty answer, not an abort of the process, as Xlib's default handler would make it).
        connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber_);
        if (xcb_connection_has_error(connection_)) return;
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        auto screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber_ && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) return;
        root_ = screens.data->root;
        activeAtom_ = atom("_NET_ACTIVE_WINDOW");
    }
    ~X11ActiveWindowClass() override { xcb_disconnect(connection_); }

    std::optional<WindowClass> activeWindowClass() override {
        if (!activeAtom_ || xcb_connection_has_error(connection_)) return std::nullopt;
        Reply<xcb_get_property_reply_t> active(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, activeAtom_, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (!active || active->format != 32 || xcb_get_property_value_length(active.get()) < 4) return std::nullopt;
        xcb_window_t window = 0;
        std::memcpy(&window, xcb_get_property_value(active.get()), sizeof window);
        if (window == XCB_NONE) return std::nullopt;
        Reply<xcb_get_property_reply_t> klass(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr));
        if (!klass || klass->format != 8) return std::nullopt;
        // Two strings, each ended by a NUL (the last one's NUL is sometimes left off).
        const std::string_view value(static_cast<const char*>(xcb_get_property_value(klass.get())),
                                     static_cast<size_t>(xcb_get_property_value_length(klass.get())));
        const size_t end = value.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        WindowClass result;
        result.instance = std::string(value.substr(0, end));
        std::string_view rest = value.substr(end + 1);
        result.className = std::string(rest.substr(0, rest.find('\0')));
        if (result.instance.empty() && result.className.empty()) return std::nullopt;
        return result;
    }

private:
    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* connection_ = nullptr;
    int screenNumber_ = 0;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t activeAtom_ = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<ActiveWindowClass> makeX11ActiveWindowClass(const std::string& display) {
    return std::make_unique<X11ActiveWindowClass>(display);
}

std::string applicationIdentifier(const std::string& clientName, ActiveWindowClass* windows) {
    std::string name = clientName;
    // "gtk3-im:gnome-text-editor", "gtk4-im:…": the toolkit's module, then the program.
    if (const size_t colon = name.find(':'); colon != std::string::npos) name = name.substr(colon + 1);
    // The daemon gives no name at all for a context that focuses before it has one (Qt's, often).
    if (!name.empty() && name != "QIBusInputContext" && name != "xim") return name;
    const auto window = windows ? windows->activeWindowClass() : std::nullopt;
    if (!window) return {};
    for (const std::string* candidate : {&window->instance, &window->className})
        if (AppLanguageMemoryStore::isEnglishByDefault(*candidate)) return *candidate;
    return window->instance.empty() ? window->className : window->instance;
}

}  // namespace pinloom::ibus
