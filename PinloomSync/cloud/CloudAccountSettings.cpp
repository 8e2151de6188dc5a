/*
 * Reads the connection string and account name, and turns a change of either into the
 * account-changed notice. The watcher keeps the values it last saw, reads them again whenever the
 * standard settings report a change, and posts only when they differ. CloudKitDatabase listens for
 * that notice to drop its proof of the account.
 */
#include "PinloomSync/cloud/CloudAccountSettings.h"

#include "PinloomSync/cloud/CloudService.h"
#include "platform/UserDefaults.h"

#include <cstdlib>
#include <libpq-fe.h>
#include <mutex>

namespace pinloom {

namespace {

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

CloudAccountSettings CloudAccountSettings::read() {
    auto defaults = platform::UserDefaults::standard();
    CloudAccountSettings settings;
    // A variable that is set but empty does not override; the stored setting is used then.
    if (const char* fromEnvironment = std::getenv(connectionStringVariable); fromEnvironment && *fromEnvironment)
        settings.connectionString = fromEnvironment;
    else settings.connectionString = nonEmpty(defaults.string(connectionStringKey));
    settings.accountName = nonEmpty(defaults.string(accountNameKey));
    return settings;
}

bool CloudAccountSettings::holdsPassword(const std::string& connectionString) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return false;  // unreadable: the connection attempt reports it
    bool found = false;
    // libpq ends the option array with an entry whose keyword is null. An empty password value
    // does not count as one.
    for (auto* o = options; o->keyword; ++o)
        if (std::string_view(o->keyword) == "password" && o->val && *o->val) found = true;
    PQconninfoFree(options);
    return found;
}

struct CloudAccountSettingsWatcher::State {
    std::mutex mutex;
    CloudAccountSettings last;
};

CloudAccountSettingsWatcher::CloudAccountSettingsWatcher() : state_(std::make_shared<State>()) {
    state_->last = CloudAccountSettings::read();
    // The callback holds the state weakly, so one that runs after the watcher is gone does
    // nothing.
    std::weak_ptr<State> weak = state_;
    token_ =
        std::make_unique<DarwinNotificationToken>(platform::UserDefaults::standard().didChangeNotification(), [weak] {
            auto state = weak.lock();
            if (!state) return;
            auto now = CloudAccountSettings::read();
            bool changed;
            {
                // Comparing and storing under one lock lets overlapping callbacks report a change
                // once; the notice is posted after the lock is released.
                std::lock_guard lock(state->mutex);
                changed = now != state->last;
                state->last = now;
            }
            if (changed) DarwinNotificationBridge::post(kCloudAccountChangedNotification);
        });
}

CloudAccountSettingsWatcher::~CloudAccountSettingsWatcher() { token_.reset(); }

}  // namespace pinloom
