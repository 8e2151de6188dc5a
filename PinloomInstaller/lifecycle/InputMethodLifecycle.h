// The installer's one object for the input method's input sources and processes: it moves the user
// off the product's sources and stops every running copy before a replacement, then starts the new
// copy, waits for its start confirmation, turns the same sources on again and puts the user's
// selection back; it also registers copies with the desktop and unregisters every other copy.
// Owned by the install flow for the whole run. Main thread only; every wait is bounded by a deadline
// on the uptime and keeps the main thread's work turning in short slices.
#pragma once

#include "PinloomInstaller/lifecycle/Failure.h"
#include "PinloomInstaller/lifecycle/LifecycleServices.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pinloom::installer {

class InputMethodLifecycle {
public:
    // Waits and slices.
    static constexpr double confirmationWaitSeconds = 2.0;  // every input-source wait
    static constexpr double sourceSliceSeconds = 0.05;
    static constexpr double stopDeadlineSeconds = 8.0;
    static constexpr double stopSliceSeconds = 0.08;
    static constexpr double stopQuietSeconds = 0.2;
    static constexpr double repeatTerminateSeconds = 1.5;
    static constexpr double killSeconds = 3.0;
    static constexpr double launchConfirmationSeconds = 12.0;
    static constexpr int launchPollMilliseconds = 100;
    static constexpr double launchSliceSeconds = 0.01;
    static constexpr unsigned char confirmationByte = 0x01;
    static constexpr double menuRefreshWaitSeconds = 0.25;

    // The preference keys and domains the lifecycle reads.
    static constexpr const char* inputSourcesDomain = "com.apple.inputsources";
    static constexpr const char* inputSourcesKey = "AppleEnabledThirdPartyInputSources";
    static constexpr const char* legacyDomain = "com.apple.HIToolbox";
    static constexpr const char* legacyKey = "AppleEnabledInputSources";
    // The desktop's text-input agents, ended so that they show the refreshed input menu.
    static const std::vector<std::string>& inputUIAgentBundleIDs();
    // The record separator of the registration tool's dump: 80 "-".
    static const std::string& dumpSeparator();

    explicit InputMethodLifecycle(std::string bundleID, LifecycleServices services = LifecycleServices::standard());
    InputMethodLifecycle(const InputMethodLifecycle&) = delete;
    InputMethodLifecycle& operator=(const InputMethodLifecycle&) = delete;

    // ---- state of the run
    std::string bundleID;
    std::optional<std::string> selectedSourceID;
    std::optional<std::string> fallbackID;
    std::optional<std::set<std::string>> savedEnabledSourceIDs;
    std::optional<std::string> previousApplication;  // a bundle path
    std::set<int32_t> stoppedPIDs;

    // The per-user and system-wide folders of input method bundles.
    const std::string& userDirectory() const { return services_.userDirectory; }
    const std::string& systemDirectory() const { return services_.systemDirectory; }

    // ---- input sources
    // The product's sources, the parent source first.
    std::vector<InputSource> inputSources(bool includeDisabled);
    static std::optional<std::string> sourceID(const InputSource& source) { return source.id; }
    std::optional<InputSource> registeredSource(const std::string& id);
    std::set<std::string> enabledSourceIDs();
    std::set<std::string> desiredSourceIDs(bool enablingDefault) const;
    // Whether an ID is one of the product's: the bundle ID itself or below it.
    bool isProductSourceID(const std::string& id) const;

    void purgeLegacyHIToolboxDuplicates();
    void enableSource(const InputSource& source, const std::string& id);
    void disableSources(const std::set<std::string>& keeping);
    void selectSource(const std::string& id);
    void switchAwayFromPinloom(bool rememberSelection);
    void restoreSelection();
    void restoreEnabledSources(bool enablingDefault);
    void confirmEnabledSources(bool enablingDefault);

    // ---- processes
    // A running process of the input method as the installer identifies it: the start time makes a
    // reused process ID a different instance.
    struct Instance {
        int32_t pid = 0;
        uint64_t startSeconds = 0;
        uint64_t startMicros = 0;
        std::string appURL;  // the bundle path
        bool operator==(const Instance&) const = default;
        auto operator<=>(const Instance&) const = default;
    };
    std::optional<Instance> instance(pid_t pid) const;
    // The running instances whose code passes the signature check.
    std::set<Instance> running();
    void stopInputMethod(const std::optional<std::string>& rememberingOriginalAt);
    // Registers the bundle and makes sure a process of it runs; with `confirm`, waits for its start
    // confirmation. Throws Failure, or the platform's error when the program cannot be started.
    void launch(const std::string& bundle, bool confirm);
    void suspendInputAndStop(const std::string& target);
    void activate(const std::string& bundle, bool enableForCurrentUser);

    // ---- registration
    void registerBundle(const std::string& bundle);
    void runLSRegister(const std::vector<std::string>& arguments);
    std::vector<std::string> registeredLaunchServicesPaths();
    void unregisterNonCanonicalCopies(const std::string& keeping, const std::vector<std::string>& extra);
    void refreshMenuBarCache(const std::string& canonicalURL);

private:
    bool inputSourcesKeyPresent();
    void sliceSources();
    bool waitUntil(double deadline, const std::function<bool()>& condition);
    [[noreturn]] void failLaunch(pid_t child);

    LifecycleServices services_;
};

// The paths a dump of the registration tool lists for the bundle identifier `bundleID`, in dump order.
std::vector<std::string> parseLaunchServicesDump(std::string_view dump, const std::string& bundleID);

// A bundle path in standard form: absolute, "." and ".." resolved, no trailing "/".
std::string standardizedPath(const std::string& path);

}  // namespace pinloom::installer
