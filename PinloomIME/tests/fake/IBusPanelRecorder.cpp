// A bare IBus panel, for the desktop host's end-to-end test: it takes the bus's panel name and, each
// time an engine shows its property list (or changes one property), writes the list as it now stands
// to the file named by its argument, one "key<TAB>label" a line (through a temporary file, so a reader
// never sees half of it). A key written to that name with ".activate" added is clicked, as a user
// would choose the entry in a panel's menu. It draws nothing.
#include <ibus.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::string gPath;
std::vector<std::string> gKeys;
std::map<std::string, std::string> gLabels;

void save() {
    std::string lines;
    for (const auto& key : gKeys) lines += key + "\t" + gLabels[key] + "\n";
    const std::string temporary = gPath + ".new";
    if (FILE* out = std::fopen(temporary.c_str(), "w")) {
        std::fwrite(lines.data(), 1, lines.size(), out);
        std::fclose(out);
        std::rename(temporary.c_str(), gPath.c_str());
    }
}

std::string labelOf(IBusProperty* property) {
    IBusText* label = ibus_property_get_label(property);
    return label && label->text ? label->text : "";
}

}  // namespace

struct RecordingPanel {
    IBusPanelService parent;
};
struct RecordingPanelClass {
    IBusPanelServiceClass parent;
};
G_DEFINE_TYPE(RecordingPanel, recording_panel, IBUS_TYPE_PANEL_SERVICE)

static void recordingRegister(IBusPanelService*, IBusPropList* list) {
    gKeys.clear();
    gLabels.clear();
    for (guint i = 0;; ++i) {
        IBusProperty* property = ibus_prop_list_get(list, i);
        if (!property) break;
        const std::string key = ibus_property_get_key(property);
        gKeys.push_back(key);
        gLabels[key] = labelOf(property);
    }
    save();
}

static void recordingUpdate(IBusPanelService*, IBusProperty* property) {
    const std::string key = ibus_property_get_key(property);
    if (!gLabels.count(key)) return;
    gLabels[key] = labelOf(property);
    save();
}

static void recording_panel_class_init(RecordingPanelClass* klass) {
    IBusPanelServiceClass* panel = IBUS_PANEL_SERVICE_CLASS(klass);
    panel->register_properties = recordingRegister;
    panel->update_property = recordingUpdate;
}

static void recording_panel_init(RecordingPanel*) {}

// Clicks the entry whose key was asked for, once.
static gboolean activateAsked(gpointer panel) {
    const std::string asked = gPath + ".activate";
    gchar* key = nullptr;
    if (g_file_get_contents(asked.c_str(), &key, nullptr, nullptr)) {
        std::remove(asked.c_str());
        g_strstrip(key);
        ibus_panel_service_property_activate(static_cast<IBusPanelService*>(panel), key, PROP_STATE_UNCHECKED);
        g_free(key);
    }
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROPERTIES-FILE\n", argv[0]);
        return 2;
    }
    gPath = argv[1];
    ibus_init();
    IBusBus* bus = ibus_bus_new();
    if (!ibus_bus_is_connected(bus)) {
        std::fprintf(stderr, "no IBus daemon to connect to\n");
        return 1;
    }
    g_signal_connect(bus, "disconnected", G_CALLBACK(ibus_quit), nullptr);
    GObject* panel = static_cast<GObject*>(g_object_new(recording_panel_get_type(), "object-path", IBUS_PATH_PANEL,
                                                        "connection", ibus_bus_get_connection(bus), nullptr));
    if (ibus_bus_request_name(bus, IBUS_SERVICE_PANEL, IBUS_BUS_NAME_FLAG_REPLACE_EXISTING) == 0) {
        std::fprintf(stderr, "the panel name could not be taken\n");
        return 1;
    }
    save();  // the file exists once the name is taken
    g_timeout_add(100, activateAsked, panel);
    ibus_main();
    g_object_unref(panel);
    g_object_unref(bus);
    return 0;
}
