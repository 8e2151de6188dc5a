// The input sources as the desktop applies them: every change of the record the lifecycle keeps (the
// registry's per-user file) is also made in IBus, in this user's session: enabling adds the engine to
// IBus's preloaded engines (and to GNOME's input sources where the desktop has that key), disabling
// takes it out, selecting makes it IBus's global engine, and selecting another source moves IBus off
// it. A process running as root never touches a desktop's IBus: root has no desktop session of the
// user it installs for, so it changes the record only. One thread.
#pragma once

#include "PinloomInstaller/lifecycle/LifecycleServices.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::installer {

// The desktop's side: IBus's engine lists and its global engine. Each call answers whether it was
// carried out; a desktop without IBus or without a schema answers false and changes nothing.
class IBusDesktop {
public:
    static constexpr const char* engineName = "pinloom";
    // The desktop's engines: IBus's own list (GSettings org.freedesktop.ibus.general preload-engines).
    static std::vector<std::string> preloadEngines();
    static bool setPreloadEngines(const std::vector<std::string>& engines);
    // GNOME's list of input sources, as ("ibus", name) pairs; none when the schema is not there.
    static std::optional<std::vector<std::pair<std::string, std::string>>> gnomeSources();
    static bool setGnomeSources(const std::vector<std::pair<std::string, std::string>>& sources);
    // The global engine of the IBus this session reaches (IBUS_ADDRESS or the session's address file).
    static std::optional<std::string> globalEngine();
    static bool setGlobalEngine(const std::string& engine);
};

class IBusInputSources final : public InputSourceSystem {
public:
    // `record` keeps the sources the lifecycle reads; `productID` is the bundle identifier whose
    // sources (it and the IDs below it) are the engine's. `applyToDesktop` false changes the record
    // only; by default a process not running as root applies the changes.
    IBusInputSources(std::shared_ptr<InputSourceSystem> record, std::string productID,
                     bool applyToDesktop = appliesToDesktop());

    std::vector<InputSource> sourcesOfBundle(const std::string& bundleID, bool includeAllInstalled) override;
    std::vector<InputSource> sourcesWithID(const std::string& id, bool includeAllInstalled) override;
    int32_t enable(const InputSource& source) override;
    int32_t disable(const InputSource& source) override;
    int32_t select(const InputSource& source) override;
    std::optional<InputSource> currentKeyboardSource() override;
    std::optional<InputSource> currentASCIICapableLayout() override;
    int32_t registerInputSource(const std::string& bundlePath) override;

    // Whether this process applies changes to the desktop (not when it runs as root).
    static bool appliesToDesktop();

private:
    bool isProduct(const InputSource& source) const;
    std::shared_ptr<InputSourceSystem> record_;
    std::string productID_;
    bool applyToDesktop_;
};

}  // namespace pinloom::installer
