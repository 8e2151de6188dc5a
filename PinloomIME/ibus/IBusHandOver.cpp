#include "PinloomIME/ibus/IBusHandOver.h"

#include <ibus.h>

#include <string>

namespace pinloom::ibus {

namespace {

constexpr const char* kEngineName = "pinloom";

}  // namespace

bool reselectDesktopEngine() {
    ibus_init();
    IBusBus* bus = ibus_bus_new();
    if (!bus) return false;
    bool asked = false;
    if (ibus_bus_is_connected(bus)) {
        // No engine at all: the daemon dropped ours when the install stopped it.
        bool ours = true;
        if (IBusEngineDesc* current = ibus_bus_get_global_engine(bus)) {
            ours = std::string(ibus_engine_desc_get_name(current)) == kEngineName;
            g_object_unref(current);
        }
        if (ours) asked = ibus_bus_set_global_engine(bus, kEngineName);
    }
    g_object_unref(bus);
    return asked;
}

}  // namespace pinloom::ibus
