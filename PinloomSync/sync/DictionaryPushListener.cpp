/*
 * Sets or clears the service's push handler as sync goes on or off. `listening_` remembers the
 * state, and the mutex covers both the flag and the service call, so switches from several threads
 * take effect in one order.
 */
#include "PinloomSync/sync/DictionaryPushListener.h"

namespace pinloom::sync {

DictionaryPushListener::DictionaryPushListener(std::shared_ptr<CloudService> service, Handler handler)
    : service_(std::move(service)), handler_(std::make_shared<Handler>(std::move(handler))) {}

DictionaryPushListener::~DictionaryPushListener() { setSyncEnabled(false); }

void DictionaryPushListener::setSyncEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    if (enabled == listening_) return;
    listening_ = enabled;
    if (!enabled) {
        service_->setPushHandler({});
        return;
    }
    // The callback shares ownership of the handler and does not touch `this`.
    auto handler = handler_;
    service_->setPushHandler([handler](const CloudPush& push) {
        std::optional<std::string> id;
        if (!push.subscriptionID.empty()) id = push.subscriptionID;
        (*handler)(id);
    });
}

bool DictionaryPushListener::isListening() const {
    std::lock_guard lock(mutex_);
    return listening_;
}

}  // namespace pinloom::sync
