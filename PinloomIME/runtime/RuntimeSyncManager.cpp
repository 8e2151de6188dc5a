/*
 * Adapts the real sync manager to the interface the runtime uses. `standard` assembles the cloud
 * service, the manager's options and the manager, and the finished object then forwards cycles,
 * upkeep and hotword refreshes to it. The same cloud service is handed to the manager's options
 * and kept here for `pushService`, so both sides work with one connection object. The word-sync
 * switch and account changes are handled beside the manager.
 */
#include "PinloomIME/runtime/RuntimeSyncManager.h"

#include "PinloomIME/voice/VoiceLearningSyncLink.h"

#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"
#include "PinloomSync/cloud/PostgresCloudService.h"
#include "PinloomVoice/settings/VoiceSettings.h"

namespace pinloom {

RuntimeSyncManager::RuntimeSyncManager(std::shared_ptr<sync::CloudKitSyncManager> manager,
                                       std::shared_ptr<CloudService> service, std::function<bool()> isEnabled)
    : manager_(std::move(manager)), service_(std::move(service)), isEnabled_(std::move(isEnabled)) {
    // Calling an empty `std::function` throws, so the default goes in here and
    // `isCloudWordSyncEnabled` can call it without a check.
    if (!isEnabled_) isEnabled_ = [] { return ICloudWordSyncPreference::isEnabled(); };
}

std::shared_ptr<RuntimeSyncManager> RuntimeSyncManager::standard(const SharedStorageLocations& locations,
                                                                 std::shared_ptr<sync::VoiceLearningLink> link,
                                                                 std::string appGroupID,
                                                                 std::shared_ptr<CloudService> service,
                                                                 platform::MainLoop* mainLoop) {
    // Must come before the options are built, since they take the service as well.
    if (!service) service = std::make_shared<PostgresCloudService>();
    auto options =
        sync::CloudKitSyncManager::standardOptions(locations, PinloomSharedIdentifiers::iCloudContainerID,
                                                   PinloomSharedIdentifiers::userDictUpdatedNotification, service);
    // Without a link, the voice store chosen by `standardOptions` stays in place.
    if (link) options.voiceStore = std::move(link);
    // The settings window saves the voice settings on the main loop: the merged hotwords are written
    // there too, so neither save undoes the other. A save posts their notice, which brings the
    // runtime's cached copy up to date.
    options.manualSettings = VoiceLearningSyncLink::manualHotwordSettings(appGroupID, nullptr, mainLoop);
    // `service` is moved only here, after the options have received it; moving it earlier would
    // leave `pushService` returning null.
    return std::make_shared<RuntimeSyncManager>(std::make_shared<sync::CloudKitSyncManager>(std::move(options)),
                                                std::move(service));
}

sync::SyncCycleReport RuntimeSyncManager::synchronizeNow(bool cloudSyncEnabled, bool allowOffline) {
    // Nothing is caught here, so a failed cycle's exception reaches the caller.
    return manager_->synchronizeNow(cloudSyncEnabled, allowOffline);
}

bool RuntimeSyncManager::maintenanceChanged() { return manager_->maintenanceChanged(); }

void RuntimeSyncManager::refreshDictionaryHotwords(const sync::SyncCycleReport& report, bool immediately) {
    manager_->refreshDictionaryHotwords(report, immediately);
}

// Asks on every call, so with the default function a changed setting is seen without rebuilding
// this object.
bool RuntimeSyncManager::isCloudWordSyncEnabled() const { return isEnabled_(); }

std::string RuntimeSyncManager::subscriptionID() const { return sync::CloudKitSyncManager::subscriptionID; }

std::shared_ptr<void> RuntimeSyncManager::observeAccountChanges(std::function<void()> handler) {
    // The token is the registration: the caller has to keep it, as dropping the last pointer ends
    // the notices.
    return std::make_shared<DarwinNotificationToken>(std::string(kCloudAccountChangedNotification), std::move(handler));
}

}  // namespace pinloom
