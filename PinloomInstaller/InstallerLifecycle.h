// The input-source and process work of an install as the installer's flow sees it: moving the user
// off the input method and stopping it before the replacement, starting and confirming the new copy
// after, the recovery steps after a failure and the clean-up after a success. One object lives for
// the whole run; main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pinloom::installer {

class InstallerLifecycle {
public:
    virtual ~InstallerLifecycle() = default;

    virtual std::string bundleID() const = 0;
    // The current user's own input method folder (where a per-user copy would sit).
    virtual std::string userDirectory() const = 0;
    // The IDs of the input method's sources, disabled ones too when asked.
    virtual std::vector<std::string> inputSourceIDs(bool includeDisabled) = 0;

    // Before the replacement: switch away, disable, stop every running copy.
    virtual void suspendInputAndStop(const std::string& target) = 0;
    // After it: start the bundle, wait for its confirmation, re-enable the saved sources.
    virtual void activate(const std::string& bundle, bool enableForCurrentUser) = 0;

    virtual void launch(const std::string& bundle, bool confirm) = 0;
    virtual void registerBundle(const std::string& bundle) = 0;
    virtual void restoreEnabledSources(bool enablingDefault) = 0;
    virtual void restoreSelection() = 0;
    virtual void confirmEnabledSources(bool enablingDefault) = 0;
    virtual void selectSource(const std::string& sourceID) = 0;
    // Never fail.
    virtual void unregisterNonCanonicalCopies(const std::string& keeping, const std::vector<std::string>& extra) = 0;
    virtual void refreshMenuBarCache(const std::string& canonical) = 0;

    // The copy that ran before the install, remembered by the first stop.
    virtual std::optional<std::string> previousApplication() const = 0;
    // Whether the preparation began (the enabled sources were saved).
    virtual bool savedEnabledSources() const = 0;
    // Every process the run signalled.
    virtual std::set<int32_t> stoppedPIDs() const = 0;
};

}  // namespace pinloom::installer
