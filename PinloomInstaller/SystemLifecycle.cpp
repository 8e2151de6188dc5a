/*
 * Binds the installer's lifecycle interface to the input method lifecycle that does the work. The
 * factory takes the standard services, swaps in the ones tied to this run's folders, registry and
 * trust roots, and gives the set to an adapter that owns the lifecycle. Calls pass straight
 * through, and what earlier calls left behind, such as the stopped processes or the saved sources,
 * is read back from the same object, so one run has to keep to one instance.
 */
#include "PinloomInstaller/SystemLifecycle.h"

#include "PinloomIME/imk/InputSourceRegistry.h"
#include "PinloomInstaller/lifecycle/IBusInputSources.h"
#include "PinloomInstaller/lifecycle/InputMethodLifecycle.h"
#include "PinloomInstaller/lifecycle/StandardServices.h"

namespace pinloom::installer {

namespace {

class SystemLifecycle final : public InstallerLifecycle {
public:
    SystemLifecycle(const std::string& bundleID, LifecycleServices services)
        : lifecycle_(bundleID, std::move(services)) {}

    std::string bundleID() const override { return lifecycle_.bundleID; }
    std::string userDirectory() const override { return lifecycle_.userDirectory(); }
    std::vector<std::string> inputSourceIDs(bool includeDisabled) override {
        std::vector<std::string> ids;
        // A source without an ID is dropped, so the result can be shorter than the lifecycle's own
        // list.
        for (const auto& source : lifecycle_.inputSources(includeDisabled))
            if (source.id) ids.push_back(*source.id);
        return ids;
    }
    void suspendInputAndStop(const std::string& target) override { lifecycle_.suspendInputAndStop(target); }
    void activate(const std::string& bundle, bool enable) override { lifecycle_.activate(bundle, enable); }
    void launch(const std::string& bundle, bool confirm) override { lifecycle_.launch(bundle, confirm); }
    void registerBundle(const std::string& bundle) override { lifecycle_.registerBundle(bundle); }
    void restoreEnabledSources(bool enablingDefault) override { lifecycle_.restoreEnabledSources(enablingDefault); }
    void restoreSelection() override { lifecycle_.restoreSelection(); }
    void confirmEnabledSources(bool enablingDefault) override { lifecycle_.confirmEnabledSources(enablingDefault); }
    void selectSource(const std::string& id) override { lifecycle_.selectSource(id); }
    void unregisterNonCanonicalCopies(const std::string& keeping, const std::vector<std::string>& extra) override {
        lifecycle_.unregisterNonCanonicalCopies(keeping, extra);
    }
    void refreshMenuBarCache(const std::string& canonical) override { lifecycle_.refreshMenuBarCache(canonical); }
    std::optional<std::string> previousApplication() const override { return lifecycle_.previousApplication; }
    // Tests whether the save took place, not what it found: a saved but empty set still answers
    // true.
    bool savedEnabledSources() const override { return lifecycle_.savedEnabledSourceIDs.has_value(); }
    std::set<int32_t> stoppedPIDs() const override { return lifecycle_.stoppedPIDs; }

private:
    InputMethodLifecycle lifecycle_;
};

}  // namespace

std::unique_ptr<InstallerLifecycle> makeSystemLifecycle(const std::string& bundleID, const SystemPaths& paths,
                                                        const platform::codesign::TrustRoots& roots) {
    LifecycleServices services = LifecycleServices::standard();
    // The registry and the install folders are the installer's own, so a run below another root
    // touches nothing of this machine's.
    auto registry = std::make_shared<imk::InputSourceRegistry>(paths.inputSourceRoot);
    // The desktop's IBus follows the record, in the session of the user who runs the installer.
    services.inputSources =
        std::make_shared<IBusInputSources>(std::make_shared<RegistryInputSources>(registry), bundleID);
    // Shares the one registry object with the input sources above, so both work on the same
    // record.
    services.applications = std::make_shared<RegistryApplicationDatabase>(registry);
    services.lsregisterPath = paths.lsregisterPath;
    services.systemDirectory = paths.inputMethodsRoot;
    services.trustRoots = roots;
    // The services are moved into the lifecycle here, so each replacement has to be made before
    // this line.
    return std::make_unique<SystemLifecycle>(bundleID, std::move(services));
}

}  // namespace pinloom::installer
