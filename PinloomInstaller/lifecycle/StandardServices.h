// The real desktop services of the lifecycle: the input sources of the input-source registry (the
// registered bundle's sources and the keyboard layout, enabled and selected in the user's file),
// preference domains as JSON files, the registry's application database, and running applications
// found through /proc. `LifecycleServices::standard()` puts them together; tests build them over
// their own folders. One thread.
#pragma once

#include "PinloomInstaller/lifecycle/LifecycleServices.h"

#include <map>

namespace pinloom::imk {
class InputSourceRegistry;
}

namespace pinloom::installer {

class RegistryInputSources final : public InputSourceSystem {
public:
    explicit RegistryInputSources(std::shared_ptr<imk::InputSourceRegistry> registry);
    std::vector<InputSource> sourcesOfBundle(const std::string& bundleID, bool includeAllInstalled) override;
    std::vector<InputSource> sourcesWithID(const std::string& id, bool includeAllInstalled) override;
    int32_t enable(const InputSource& source) override;
    int32_t disable(const InputSource& source) override;
    int32_t select(const InputSource& source) override;
    std::optional<InputSource> currentKeyboardSource() override;
    std::optional<InputSource> currentASCIICapableLayout() override;
    int32_t registerInputSource(const std::string& bundlePath) override;

private:
    bool isInstalled(const std::string& id) const;
    bool isEnabled(const std::string& id) const;
    std::shared_ptr<imk::InputSourceRegistry> registry_;
};

// Each domain is one JSON object in "<folder>/<domain>.json" (0600, its folder 0700); values set
// wait in memory until their domain is synchronised. A damaged file reads as an empty domain.
class FilePreferenceDomains final : public PreferenceDomains {
public:
    explicit FilePreferenceDomains(std::string folder);
    std::optional<nlohmann::json> copyAppValue(const std::string& key, const std::string& domain) override;
    void setAppValue(const std::string& key, const std::string& domain, const nlohmann::json& value) override;
    bool synchronize(const std::string& domain) override;
    std::string fileOf(const std::string& domain) const;

private:
    nlohmann::json stored(const std::string& domain) const;
    std::string folder_;
    std::map<std::string, std::map<std::string, nlohmann::json>> pending_;
};

class RegistryApplicationDatabase final : public ApplicationDatabase {
public:
    explicit RegistryApplicationDatabase(std::shared_ptr<imk::InputSourceRegistry> registry);
    int32_t registerBundle(const std::string& bundlePath, bool update) override;
    std::vector<std::string> bundlesWithIdentifier(const std::string& bundleID) override;

private:
    std::shared_ptr<imk::InputSourceRegistry> registry_;
};

// This user's processes that run ".../X.app/Contents/MacOS/NAME"; their bundle identifier is the
// one X.app's information file states. Terminating is SIGTERM, forcing is SIGKILL, both only to the
// very process the handle names; a process counts as launched while it runs.
class ProcRunningApplications final : public RunningApplications {
public:
    std::vector<RunningApplication> withBundleIdentifier(const std::string& bundleID) override;
    std::optional<RunningApplication> withProcessIdentifier(pid_t pid) override;
    bool isFinishedLaunching(const RunningApplication& application) override;
    bool terminate(const RunningApplication& application) override;
    bool forceTerminate(const RunningApplication& application) override;
    bool isTerminated(const RunningApplication& application) override;

private:
    static std::optional<RunningApplication> applicationOf(pid_t pid, std::string* bundle);
};

}  // namespace pinloom::installer
