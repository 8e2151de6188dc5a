// The runtime's dictionary sync over the real sync manager: each cycle, the upkeep check and the
// hotword refresh go to `CloudKitSyncManager`; the switch is the stored word-sync setting; account
// changes and pushes come from the cloud service the manager's database talks to.
// Any thread, as the manager itself.
#pragma once

#include "PinloomIME/runtime/RuntimeServices.h"
#include "PinloomSync/manager/CloudKitSyncManager.h"
#include "PinloomSync/sync/VoiceLearningLink.h"

#include <functional>
#include <memory>
#include <string>

namespace pinloom {

class RuntimeSyncManager final : public SyncManager {
public:
    // `isEnabled`: the word-sync switch; empty reads the stored setting.
    RuntimeSyncManager(std::shared_ptr<sync::CloudKitSyncManager> manager, std::shared_ptr<CloudService> service,
                       std::function<bool()> isEnabled = {});

    // What the input method runs with: the manager's standard construction on `locations` (the
    // PostgreSQL server of the account settings unless `service` is given), the voice learning
    // `link`, and the manual hotwords of the voice settings stored for `appGroupID`, reconciled on
    // `mainLoop` when given (the loop the settings are saved on). Contacts no server.
    static std::shared_ptr<RuntimeSyncManager> standard(const SharedStorageLocations& locations,
                                                        std::shared_ptr<sync::VoiceLearningLink> link,
                                                        std::string appGroupID,
                                                        std::shared_ptr<CloudService> service = nullptr,
                                                        platform::MainLoop* mainLoop = nullptr);

    sync::SyncCycleReport synchronizeNow(bool cloudSyncEnabled, bool allowOffline) override;
    bool maintenanceChanged() override;
    void refreshDictionaryHotwords(const sync::SyncCycleReport& report, bool immediately) override;
    bool isCloudWordSyncEnabled() const override;
    std::string subscriptionID() const override;
    // The account-changed notice of the cloud store, from any process.
    std::shared_ptr<void> observeAccountChanges(std::function<void()> handler) override;
    std::shared_ptr<CloudService> pushService() const override { return service_; }

    sync::CloudKitSyncManager& manager() const { return *manager_; }
    // The same, for work that may outlive this object.
    const std::shared_ptr<sync::CloudKitSyncManager>& sharedManager() const { return manager_; }

private:
    std::shared_ptr<sync::CloudKitSyncManager> manager_;
    std::shared_ptr<CloudService> service_;
    std::function<bool()> isEnabled_;
};

}  // namespace pinloom
