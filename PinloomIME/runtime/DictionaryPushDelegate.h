// Receives the pushes of the cloud database: a push for the personal dictionary's subscription, while
// cloud sync is on, tells the sync scheduler that something changed. Any other push is ignored.
// Main loop only.
#pragma once

#include "PinloomIME/runtime/PinloomIMKitRuntime.h"

#include <optional>
#include <string>

namespace pinloom {

class DictionaryPushDelegate {
public:
    explicit DictionaryPushDelegate(PinloomIMKitRuntime& runtime) : runtime_(runtime) {}

    // `subscriptionID`: the subscription the push names, none when it names none.
    void didReceiveRemoteNotification(const std::optional<std::string>& subscriptionID) {
        if (!runtime_.syncManager().isCloudWordSyncEnabled()) return;
        if (!subscriptionID || *subscriptionID != runtime_.syncManager().subscriptionID()) return;
        runtime_.syncScheduler().changed();
    }

private:
    PinloomIMKitRuntime& runtime_;
};

}  // namespace pinloom
