/*
 * Keeps the installer's record of input sources and the desktop's IBus settings in step. A change
 * goes to the record first; the desktop follows only when the record answered 0 and this process
 * may touch the desktop. The status returned is the record's alone, so a desktop that cannot be
 * reached does not fail the call. Lookups and registration go to the record only. The desktop
 * calls keep no state between them: each opens its settings or bus connection and releases it
 * before returning.
 */
#include "PinloomInstaller/lifecycle/IBusInputSources.h"

#include <algorithm>
#include <gio/gio.h>
#include <ibus.h>
#include <unistd.h>

namespace pinloom::installer {

namespace {

constexpr const char* kIBusSchema = "org.freedesktop.ibus.general";
constexpr const char* kIBusKey = "preload-engines";
constexpr const char* kGnomeSchema = "org.gnome.desktop.input-sources";
constexpr const char* kGnomeKey = "sources";

// Holds one GLib pointer and releases it at the end of the scope. Copying is forbidden because two
// holders would release the same reference twice; null is allowed and is tested through the bool
// conversion.
template <class T, void (*Free)(T*)>
struct GOwned {
    T* value = nullptr;
    explicit GOwned(T* v) : value(v) {}
    ~GOwned() {
        if (value) Free(value);
    }
    GOwned(const GOwned&) = delete;
    GOwned& operator=(const GOwned&) = delete;
    explicit operator bool() const { return value != nullptr; }
};

// g_object_unref takes an untyped pointer, so these typed wrappers are needed to fit the Free
// parameter of GOwned.
void unrefObject(GSettings* settings) { g_object_unref(settings); }
void unrefBus(IBusBus* bus) { g_object_unref(bus); }
using Settings = GOwned<GSettings, unrefObject>;
using Bus = GOwned<IBusBus, unrefBus>;

// The settings of a schema with that key, or none: g_settings_new aborts on a schema it cannot find.
GSettings* settingsFor(const char* schemaID, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    // TRUE also searches the parent sources, so a schema installed in a system folder is found
    // behind one of the user's own.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaID, TRUE);
    if (!schema) return nullptr;
    GSettings* settings = nullptr;
    // The key is checked as well because GLib aborts the process when a key missing from the
    // schema is read. The settings object keeps its own reference to the schema, so the one taken
    // here can be dropped below.
    if (g_settings_schema_has_key(schema, key)) settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

IBusBus* connectedBus() {
    ibus_init();
    IBusBus* bus = ibus_bus_new();
    // ibus_bus_new gives an object even when no daemon answers. Turning an unconnected bus into
    // null leaves callers a single test.
    if (bus && !ibus_bus_is_connected(bus)) {
        g_object_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

std::vector<std::string> IBusDesktop::preloadEngines() {
    Settings settings(settingsFor(kIBusSchema, kIBusKey));
    if (!settings) return {};
    gchar** list = g_settings_get_strv(settings.value, kIBusKey);
    std::vector<std::string> engines;
    for (gchar** item = list; item && *item; ++item) engines.emplace_back(*item);
    g_strfreev(list);
    return engines;
}

bool IBusDesktop::setPreloadEngines(const std::vector<std::string>& engines) {
    Settings settings(settingsFor(kIBusSchema, kIBusKey));
    if (!settings) return false;
    // Holds borrowed pointers into `engines`, valid for the length of this call; the closing null
    // marks the end of the list for GLib.
    std::vector<const gchar*> list;
    for (const auto& engine : engines) list.push_back(engine.c_str());
    list.push_back(nullptr);
    const bool stored = g_settings_set_strv(settings.value, kIBusKey, list.data());
    // GSettings writes are asynchronous. Waiting here keeps the change from being lost if the
    // process exits soon after.
    g_settings_sync();
    return stored;
}

std::optional<std::vector<std::pair<std::string, std::string>>> IBusDesktop::gnomeSources() {
    Settings settings(settingsFor(kGnomeSchema, kGnomeKey));
    if (!settings) return std::nullopt;
    GVariant* value = g_settings_get_value(settings.value, kGnomeKey);
    std::vector<std::pair<std::string, std::string>> sources;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) {
        GVariantIter iter;
        const gchar* kind = nullptr;
        const gchar* name = nullptr;
        // The "&s" format lends strings that belong to `value`, so they are copied into the pairs
        // before it is released.
        g_variant_iter_init(&iter, value);
        while (g_variant_iter_next(&iter, "(&s&s)", &kind, &name)) sources.emplace_back(kind, name);
    }
    g_variant_unref(value);
    return sources;
}

bool IBusDesktop::setGnomeSources(const std::vector<std::pair<std::string, std::string>>& sources) {
    Settings settings(settingsFor(kGnomeSchema, kGnomeKey));
    if (!settings) return false;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
    for (const auto& [kind, name] : sources) g_variant_builder_add(&builder, "(ss)", kind.c_str(), name.c_str());
    // The builder's result is a floating reference that g_settings_set_value takes over, so
    // nothing is released here.
    const bool stored = g_settings_set_value(settings.value, kGnomeKey, g_variant_builder_end(&builder));
    g_settings_sync();
    return stored;
}

std::optional<std::string> IBusDesktop::globalEngine() {
    Bus bus(connectedBus());
    if (!bus) return std::nullopt;
    IBusEngineDesc* description = ibus_bus_get_global_engine(bus.value);
    if (!description) return std::nullopt;
    // The name belongs to the description and has to be copied before the description is released.
    std::string name = ibus_engine_desc_get_name(description);
    g_object_unref(description);
    return name;
}

bool IBusDesktop::setGlobalEngine(const std::string& engine) {
    Bus bus(connectedBus());
    if (!bus) return false;
    return ibus_bus_set_global_engine(bus.value, engine.c_str());
}

IBusInputSources::IBusInputSources(std::shared_ptr<InputSourceSystem> record, std::string productID,
                                   bool applyToDesktop)
    : record_(std::move(record)), productID_(std::move(productID)), applyToDesktop_(applyToDesktop) {}

bool IBusInputSources::appliesToDesktop() { return ::geteuid() != 0; }

// With the product ID "a.b", the IDs "a.b" and "a.b.c" match but "a.bc" does not, because the dot
// is part of the prefix. A source without an ID never matches.
bool IBusInputSources::isProduct(const InputSource& source) const {
    return source.id && (*source.id == productID_ || source.id->starts_with(productID_ + "."));
}

std::vector<InputSource> IBusInputSources::sourcesOfBundle(const std::string& bundleID, bool includeAllInstalled) {
    return record_->sourcesOfBundle(bundleID, includeAllInstalled);
}

std::vector<InputSource> IBusInputSources::sourcesWithID(const std::string& id, bool includeAllInstalled) {
    return record_->sourcesWithID(id, includeAllInstalled);
}

int32_t IBusInputSources::enable(const InputSource& source) {
    const int32_t status = record_->enable(source);
    if (status != 0 || !isProduct(source) || !applyToDesktop_) return status;
    auto engines = IBusDesktop::preloadEngines();
    // Adding only when absent keeps a single entry however many of the product's sources are
    // enabled. The engine goes last, behind those the user already has.
    if (std::find(engines.begin(), engines.end(), IBusDesktop::engineName) == engines.end()) {
        engines.emplace_back(IBusDesktop::engineName);
        IBusDesktop::setPreloadEngines(engines);
    }
    if (auto sources = IBusDesktop::gnomeSources()) {
        const std::pair<std::string, std::string> ours{"ibus", IBusDesktop::engineName};
        if (std::find(sources->begin(), sources->end(), ours) == sources->end()) {
            sources->push_back(ours);
            IBusDesktop::setGnomeSources(*sources);
        }
    }
    return status;
}

int32_t IBusInputSources::disable(const InputSource& source) {
    // The record has to change first, because the check below asks it what is still enabled. With
    // two of the product's sources enabled, the first disable leaves IBus alone and the second
    // takes the engine out.
    const int32_t status = record_->disable(source);
    // The engine stays while any of the product's sources is still enabled.
    if (status != 0 || !isProduct(source) || !applyToDesktop_ || !record_->sourcesOfBundle(productID_, false).empty())
        return status;
    auto engines = IBusDesktop::preloadEngines();
    if (std::erase(engines, std::string(IBusDesktop::engineName)) > 0) IBusDesktop::setPreloadEngines(engines);
    if (auto sources = IBusDesktop::gnomeSources()) {
        if (std::erase(*sources, std::pair<std::string, std::string>{"ibus", IBusDesktop::engineName}) > 0)
            IBusDesktop::setGnomeSources(*sources);
    }
    // Runs after the removal, so the list read again below supplies the replacement. When no bus
    // answers, the empty optional equals no name and the step is skipped.
    if (IBusDesktop::globalEngine() == IBusDesktop::engineName) {
        engines = IBusDesktop::preloadEngines();
        IBusDesktop::setGlobalEngine(engines.empty() ? "xkb:us::eng" : engines.front());
    }
    return status;
}

int32_t IBusInputSources::select(const InputSource& source) {
    const int32_t status = record_->select(source);
    // Unlike enable and disable, this does not stop at sources outside the product: choosing one
    // of those is what moves IBus off the engine.
    if (status != 0 || !applyToDesktop_) return status;
    if (isProduct(source)) {
        IBusDesktop::setGlobalEngine(IBusDesktop::engineName);
    } else if (IBusDesktop::globalEngine() == IBusDesktop::engineName) {
        // Moving off the engine: to the source asked for when IBus knows it, else the first other one.
        const auto engines = IBusDesktop::preloadEngines();
        // With "pinloom" and "libpinyin" preloaded, asking for "xkb:fr::fra" finds no match and
        // ends at "libpinyin"; with "pinloom" alone it ends at the US keyboard engine.
        std::string other = source.id.value_or("");
        if (std::find(engines.begin(), engines.end(), other) == engines.end()) {
            const auto first = std::find_if(engines.begin(), engines.end(),
                                            [](const std::string& e) { return e != IBusDesktop::engineName; });
            other = first != engines.end() ? *first : "xkb:us::eng";
        }
        IBusDesktop::setGlobalEngine(other);
    }
    return status;
}

std::optional<InputSource> IBusInputSources::currentKeyboardSource() { return record_->currentKeyboardSource(); }

std::optional<InputSource> IBusInputSources::currentASCIICapableLayout() {
    return record_->currentASCIICapableLayout();
}

int32_t IBusInputSources::registerInputSource(const std::string& bundlePath) {
    return record_->registerInputSource(bundlePath);
}

}  // namespace pinloom::installer
