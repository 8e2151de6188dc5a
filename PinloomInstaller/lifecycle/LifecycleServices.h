// The desktop services the installer's lifecycle talks to: the input sources (which are installed,
// enabled and current), the per-user preference domains, the application database, and the running
// applications. Each is an interface, so tests can inject a status or a late effect; `standard()`
// gives the real ones over the input-source registry, preference files and /proc. One thread.
#pragma once

#include "platform/codesign/CodeSignature.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pinloom::installer {

// One input source as the desktop lists it. A source may come without an ID.
struct InputSource {
    std::optional<std::string> id;
    bool operator==(const InputSource&) const = default;
};

// The desktop's input sources. Statuses are 0 for success, else a non-zero code of the service.
class InputSourceSystem {
public:
    virtual ~InputSourceSystem() = default;
    // The sources of the bundle with that identifier; only the enabled ones unless `includeAllInstalled`.
    virtual std::vector<InputSource> sourcesOfBundle(const std::string& bundleID, bool includeAllInstalled) = 0;
    // The sources with that ID; only the enabled ones unless `includeAllInstalled`.
    virtual std::vector<InputSource> sourcesWithID(const std::string& id, bool includeAllInstalled) = 0;
    virtual int32_t enable(const InputSource& source) = 0;
    virtual int32_t disable(const InputSource& source) = 0;
    virtual int32_t select(const InputSource& source) = 0;
    virtual std::optional<InputSource> currentKeyboardSource() = 0;
    virtual std::optional<InputSource> currentASCIICapableLayout() = 0;
    // Makes the input sources of the bundle at `bundlePath` known to the desktop.
    virtual int32_t registerInputSource(const std::string& bundlePath) = 0;
};

// The per-user preference domains: each domain maps keys to values (any JSON value). A value set
// is stored when its domain is synchronised.
class PreferenceDomains {
public:
    virtual ~PreferenceDomains() = default;
    virtual std::optional<nlohmann::json> copyAppValue(const std::string& key, const std::string& domain) = 0;
    virtual void setAppValue(const std::string& key, const std::string& domain, const nlohmann::json& value) = 0;
    virtual bool synchronize(const std::string& domain) = 0;
};

// The application database: which bundles are registered, under which identifier.
class ApplicationDatabase {
public:
    virtual ~ApplicationDatabase() = default;
    // Registers (or updates) the bundle at `bundlePath`; 0 or a non-zero status.
    virtual int32_t registerBundle(const std::string& bundlePath, bool update) = 0;
    // The paths of the registered bundles with that identifier.
    virtual std::vector<std::string> bundlesWithIdentifier(const std::string& bundleID) = 0;
};

// A running application: a process started from a bundle's program. The start time keeps a handle
// from reaching a later process that got the same ID.
struct RunningApplication {
    pid_t pid = 0;
    uint64_t startTicks = 0;
    bool operator==(const RunningApplication&) const = default;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    virtual std::vector<RunningApplication> withBundleIdentifier(const std::string& bundleID) = 0;
    virtual std::optional<RunningApplication> withProcessIdentifier(pid_t pid) = 0;
    virtual bool isFinishedLaunching(const RunningApplication& application) = 0;
    // A polite request to quit; false when it could not be delivered.
    virtual bool terminate(const RunningApplication& application) = 0;
    virtual bool forceTerminate(const RunningApplication& application) = 0;
    virtual bool isTerminated(const RunningApplication& application) = 0;
};

// Where the lifecycle finds its services, folders, tool and trust, and how it waits.
struct LifecycleServices {
    std::shared_ptr<InputSourceSystem> inputSources;
    std::shared_ptr<PreferenceDomains> preferences;
    std::shared_ptr<ApplicationDatabase> applications;
    std::shared_ptr<RunningApplications> runningApplications;
    // The registration tool, run as "-f PATH", "-u PATH" or "-dump".
    std::string lsregisterPath;
    // The per-user and the system-wide folders of input method bundles.
    std::string userDirectory;
    std::string systemDirectory;
    // The roots whose signatures make a running process a genuine input method.
    platform::codesign::TrustRoots trustRoots;
    // Seconds of uptime, and a slice of the main thread's work for the given seconds; both default
    // to the monotonic clock and a plain sleep.
    std::function<double()> uptime;
    std::function<void(double)> runLoop;

    // The real services: the input-source registry at its default root with the user's files,
    // preference files in the user's configuration folder, the registry's application database,
    // /proc, the installed registration tool, the default install folders and the built-in roots.
    static LifecycleServices standard();
};

// The registration tool's default place.
inline constexpr const char* defaultLSRegisterPath = "/usr/local/lib/pinloom/pinloom-lsregister";

}  // namespace pinloom::installer
