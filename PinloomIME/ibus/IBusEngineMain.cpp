/*
 * Connects the process to the IBus daemon and serves an engine class whose callbacks are forwarded
 * to engine hosts. runEngine fills a shared context, from which each new engine object takes the
 * server, loop and screen height for its host. The hosts sit in a map keyed by the engine object's
 * address, where the callbacks look them up; what a host sends goes back through BusCalls. An
 * entry leaves the map when its object is destroyed, or at the latest when runEngine cleans up.
 */
#include "PinloomIME/ibus/IBusEngineMain.h"

#include "PinloomIME/ibus/GLibLoopDriver.h"
#include "PinloomIME/ibus/IBusEngineHost.h"
#include "platform/Log.h"

#include <ibus.h>

#include <map>
#include <memory>
#include <string>

namespace pinloom::ibus {

namespace {

const platform::Logger& logger() {
    static const platform::Logger log("ibus");
    return log;
}

// The client's calls as the bus's signals of one engine object.
class BusCalls final : public IBusClientCalls {
public:
    explicit BusCalls(IBusEngine* engine) : engine_(engine) {}

    void updatePreedit(const std::string& text, const std::vector<PreeditAttribute>& attributes, uint32_t cursor,
                       bool visible) override {
        // A new IBusText starts with a floating reference, which the engine call below takes over,
        // so it is not released here.
        IBusText* preedit = ibus_text_new_from_string(text.c_str());
        for (const auto& attribute : attributes) {
            const guint type = attribute.kind == PreeditAttribute::Kind::underline    ? IBUS_ATTR_TYPE_UNDERLINE
                               : attribute.kind == PreeditAttribute::Kind::foreground ? IBUS_ATTR_TYPE_FOREGROUND
                                                                                      : IBUS_ATTR_TYPE_BACKGROUND;
            // IBus counts attribute ranges and the cursor in characters, not UTF-8 bytes: in "né"
            // the end is 2, not 3. The numbers are passed on as they come.
            ibus_text_append_attribute(preedit, type, attribute.value, attribute.start, attribute.end);
        }
        // The controller ends its own compositions (a focus change commits or drops them); the
        // application must not commit the preedit a second time.
        ibus_engine_update_preedit_text_with_mode(engine_, preedit, cursor, visible, IBUS_ENGINE_PREEDIT_CLEAR);
    }
    void commit(const std::string& text) override {
        ibus_engine_commit_text(engine_, ibus_text_new_from_string(text.c_str()));
    }
    void deleteSurrounding(int32_t offset, uint32_t count) override {
        ibus_engine_delete_surrounding_text(engine_, offset, count);
    }
    void forwardKey(uint32_t keyval, uint32_t keycode, uint32_t state) override {
        ibus_engine_forward_key_event(engine_, keyval, keycode, state);
    }

private:
    // Not owned. The engine object's destroy handler drops these calls before the object goes.
    IBusEngine* engine_;
};

// What one engine object holds: its calls to the bus and its host.
struct EngineParts {
    std::unique_ptr<BusCalls> calls;
    // Declared after the calls it refers to, so it is destroyed before them.
    std::unique_ptr<IBusEngineHost> host;
};

// What every engine object of the process shares, and the parts of each.
struct EngineContext {
    imk::Server* server = nullptr;
    platform::MainLoop* loop = nullptr;
    double screenHeight = 0;
    std::unique_ptr<ActiveWindowClass> windows;
    // Keyed by plain address: the PinloomEngine, IBusEngine and IBusObject pointers to one object
    // are equal, because each parent is the first member of its child.
    std::map<const void*, EngineParts> engines;
};

EngineContext& context() {
    static EngineContext shared;
    return shared;
}

}  // namespace

}  // namespace pinloom::ibus

// The engine object: one per input context, made by the factory.
struct PinloomEngine {
    // Must stay the first member, since GObject casts between parent and child by address.
    IBusEngine parent;
};
struct PinloomEngineClass {
    IBusEngineClass parent;
};

// Defines pinloom_engine_get_type and pinloom_engine_parent_class, and expects the class_init and
// init functions further down under exactly these names.
G_DEFINE_TYPE(PinloomEngine, pinloom_engine, IBUS_TYPE_ENGINE)

namespace {

using pinloom::ibus::IBusEngineHost;
using pinloom::ibus::MenuProperty;

// Null once the entry is gone, as for a call that comes after destroy or after runEngine cleared
// the map, so the callbacks test the result.
IBusEngineHost* hostOf(IBusEngine* engine) {
    auto& engines = pinloom::ibus::context().engines;
    const auto found = engines.find(engine);
    return found == engines.end() ? nullptr : found->second.host.get();
}

// Sends the whole menu anew each time. An item's key becomes the property's name, which IBus hands
// back to propertyActivate when the user chooses it.
void registerMenu(IBusEngine* engine, const std::vector<MenuProperty>& items) {
    IBusPropList* list = ibus_prop_list_new();
    for (const auto& item : items) {
        const IBusPropType type = item.type == MenuProperty::Type::separator ? PROP_TYPE_SEPARATOR
                                  : item.type == MenuProperty::Type::toggle  ? PROP_TYPE_TOGGLE
                                                                             : PROP_TYPE_NORMAL;
        IBusProperty* property =
            ibus_property_new(item.key.c_str(), type, ibus_text_new_from_string(item.label.c_str()), nullptr,
                              ibus_text_new_from_string(item.toolTip.c_str()), TRUE, TRUE,
                              item.checked ? PROP_STATE_CHECKED : PROP_STATE_UNCHECKED, nullptr);
        ibus_prop_list_append(list, property);
    }
    ibus_engine_register_properties(engine, list);
}

gboolean processKeyEvent(IBusEngine* engine, guint keyval, guint keycode, guint state) {
    IBusEngineHost* host = hostOf(engine);
    if (!host) return FALSE;
    const bool handled = host->processKeyEvent(keyval, keycode, state);
    // A lone Shift switches the mode the menu's first entry names.
    if (handled && (keyval == IBUS_KEY_Shift_L || keyval == IBUS_KEY_Shift_R)) host->refreshMenu();
    return handled ? TRUE : FALSE;
}

void focusInWithClient(IBusEngine* engine, const gchar* client) {
    IBusEngineHost* host = hostOf(engine);
    if (!host) return;
    // The application shares the text around the caret only once asked for it.
    if (engine->client_capabilities & IBUS_CAP_SURROUNDING_TEXT) {
        IBusText* text = nullptr;
        guint cursor = 0, anchor = 0;
        ibus_engine_get_surrounding_text(engine, &text, &cursor, &anchor);
        if (text) {
            // Handed over before focusIn, so the client has the text when the server activates it.
            host->setSurroundingText(ibus_text_get_text(text), cursor, anchor);
            g_object_unref(text);
        }
    }
    host->focusIn(client ? client : "");
}

// IBus calls the variant with an id for engines made with has-focus-id, as createEngine makes
// them. This one has no name to give, and the host gets an empty one.
void focusIn(IBusEngine* engine) { focusInWithClient(engine, nullptr); }
void focusInId(IBusEngine* engine, const gchar*, const gchar* client) { focusInWithClient(engine, client); }

void focusOut(IBusEngine* engine) {
    if (IBusEngineHost* host = hostOf(engine)) host->focusOut();
}
void focusOutId(IBusEngine* engine, const gchar*) { focusOut(engine); }

void reset(IBusEngine* engine) {
    if (IBusEngineHost* host = hostOf(engine)) host->reset();
}

// IBus disables an engine when another is chosen. Handling that as a loss of focus stops the menu
// timer and deactivates the controller.
void disable(IBusEngine* engine) { focusOut(engine); }

void setCursorLocation(IBusEngine* engine, gint x, gint y, gint w, gint h) {
    if (IBusEngineHost* host = hostOf(engine)) host->setCursorLocation({double(x), double(y), double(w), double(h)});
}

void setSurroundingText(IBusEngine* engine, IBusText* text, guint cursor, guint anchor) {
    if (IBusEngineHost* host = hostOf(engine))
        host->setSurroundingText(text ? ibus_text_get_text(text) : "", cursor, anchor);
    // The base class keeps its own copy for ibus_engine_get_surrounding_text.
    IBUS_ENGINE_CLASS(pinloom_engine_parent_class)->set_surrounding_text(engine, text, cursor, anchor);
}

void setContentType(IBusEngine* engine, guint purpose, guint hints) {
    if (IBusEngineHost* host = hostOf(engine)) host->setContentPurpose(purpose);
    IBUS_ENGINE_CLASS(pinloom_engine_parent_class)->set_content_type(engine, purpose, hints);
}

void propertyActivate(IBusEngine* engine, const gchar* name, guint) {
    IBusEngineHost* host = hostOf(engine);
    if (!host || !name) return;
    host->activateProperty(name);
}

// A missing entry is normal: runEngine may have cleared the map while the object lived on, and
// then just the base class's handler runs.
void destroy(IBusObject* object) {
    auto& engines = pinloom::ibus::context().engines;
    if (auto found = engines.find(object); found != engines.end()) {
        // The host goes first: its controller may still write to the field on the way out.
        found->second.host.reset();
        engines.erase(found);
    }
    IBUS_OBJECT_CLASS(pinloom_engine_parent_class)->destroy(object);
}

}  // namespace

// Runs once for the class, not per engine. Slots left unset keep the inherited handlers.
static void pinloom_engine_class_init(PinloomEngineClass* klass) {
    IBusEngineClass* engine = IBUS_ENGINE_CLASS(klass);
    engine->process_key_event = processKeyEvent;
    engine->focus_in = focusIn;
    engine->focus_in_id = focusInId;
    engine->focus_out = focusOut;
    engine->focus_out_id = focusOutId;
    engine->reset = reset;
    engine->disable = disable;
    engine->set_cursor_location = setCursorLocation;
    engine->set_surrounding_text = setSurroundingText;
    engine->set_content_type = setContentType;
    engine->property_activate = propertyActivate;
    IBUS_OBJECT_CLASS(klass)->destroy = destroy;
}

// Runs inside g_object_new for each engine. It dereferences the shared server and loop, so
// runEngine must have set them before the factory can make an engine.
static void pinloom_engine_init(PinloomEngine* engine) {
    auto& shared = pinloom::ibus::context();
    pinloom::ibus::EngineParts parts;
    // The host keeps a reference to this object. Being on the heap, it stays at the same address
    // when `parts` is moved into the map.
    parts.calls = std::make_unique<pinloom::ibus::BusCalls>(&engine->parent);
    parts.host = std::make_unique<IBusEngineHost>(*shared.server, *shared.loop, *parts.calls, shared.screenHeight);
    parts.host->setActiveWindows(shared.windows.get());
    IBusEngine* bus = &engine->parent;
    // The raw pointer suffices, because the lambda lives in the host and destroy drops the host
    // before the engine object is freed.
    parts.host->setMenuPublisher([bus](const std::vector<MenuProperty>& items) { registerMenu(bus, items); });
    shared.engines[engine] = std::move(parts);
}

namespace pinloom::ibus {

namespace {

// Engines are made with the focus-in call that names the application.
IBusEngine* createEngine(IBusFactory* factory, const gchar* name, gpointer) {
    if (!name || std::string_view(name) != kEngineName) return nullptr;
    // Object paths must be unique on the connection, so a counter ends each: the first engine's
    // path ends in /1, the second's in /2.
    static unsigned serial = 0;
    const std::string path = "/org/freedesktop/IBus/Engine/Pinloom/" + std::to_string(++serial);
    return IBUS_ENGINE(g_object_new(pinloom_engine_get_type(), "engine-name", name, "object-path", path.c_str(),
                                    "connection", ibus_service_get_connection(IBUS_SERVICE(factory)), "has-focus-id",
                                    TRUE, nullptr));
}

// `data` is the address of runEngine's `eventLoop.quit`, so this handler may stay connected only
// while that call is running.
void busDisconnected(IBusBus*, gpointer data) {
    logger().info("the IBus daemon went away");
    (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

int runEngine(imk::Server& server, platform::MainLoop& loop, double screenHeight, EventLoop eventLoop) {
    auto& shared = context();
    shared.server = &server;
    shared.loop = &loop;
    shared.screenHeight = screenHeight;
    shared.windows = makeX11ActiveWindowClass();
    ibus_init();
    IBusBus* bus = ibus_bus_new();
    if (!ibus_bus_is_connected(bus)) {
        logger().error("No IBus daemon to connect to");
        g_object_unref(bus);
        return 1;
    }
    GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
    // The two functions are replaced as a pair: if just one was given, quitting could otherwise
    // address a loop that is not the one running.
    if (!eventLoop.run || !eventLoop.quit) {
        eventLoop.run = [mainLoop] { g_main_loop_run(mainLoop); };
        eventLoop.quit = [mainLoop] { g_main_loop_quit(mainLoop); };
    }
    g_signal_connect(bus, "disconnected", G_CALLBACK(busDisconnected), &eventLoop.quit);
    IBusFactory* factory = ibus_factory_new(ibus_bus_get_connection(bus));
    // The handler builds the engine itself because has-focus-id can be set only at construction.
    g_signal_connect(factory, "create-engine", G_CALLBACK(createEngine), nullptr);
    ibus_factory_add_engine(factory, kEngineName, pinloom_engine_get_type());
    // Requested after the factory is set up, since the daemon may ask for engines as soon as the
    // name appears.
    const guint reply = ibus_bus_request_name(bus, kComponentBusName, 0);
    int status = 0;
    // "Already owner" means this connection holds the name from before, which serves as well as
    // gaining it now.
    if (reply != IBUS_BUS_REQUEST_NAME_REPLY_PRIMARY_OWNER && reply != IBUS_BUS_REQUEST_NAME_REPLY_ALREADY_OWNER) {
        logger().error(std::string("Could not take the bus name ") + kComponentBusName);
        status = 1;
    } else {
        // Scoped to this block, so the GLib source and the wake handler are gone before the
        // engines and the bus are released.
        GLibLoopDriver driver(loop, eventLoop.quit);
        eventLoop.run();
    }
    // Disconnected by its data pointer before that parameter goes out of scope; the bus object may
    // live on through other references.
    g_signal_handlers_disconnect_by_func(bus, reinterpret_cast<gpointer>(busDisconnected), &eventLoop.quit);
    g_object_unref(factory);
    // The hosts of engine objects that outlive the bus leave while the server they belong to is here.
    context().engines.clear();
    // Released after the hosts, which hold raw pointers to it.
    context().windows.reset();
    g_object_unref(bus);
    g_main_loop_unref(mainLoop);
    return status;
}

}  // namespace pinloom::ibus
