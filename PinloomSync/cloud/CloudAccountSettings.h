// Where the cloud server is and which account of it this user syncs with: the connection string
// (the standard setting "PinloomCloudConnectionString", overridden by the environment variable
// PINLOOM_CLOUD_DSN) and the account name ("PinloomCloudAccountName"). The connection string names
// a server reached by peer authentication over its Unix socket (or by a password file); a password
// in the setting is refused, and the string itself is never logged or shown.
#pragma once

#include "PinloomCore/storage/DarwinNotification.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom {

struct CloudAccountSettings {
    static constexpr std::string_view connectionStringKey = "PinloomCloudConnectionString";
    static constexpr std::string_view accountNameKey = "PinloomCloudAccountName";
    static constexpr const char* connectionStringVariable = "PINLOOM_CLOUD_DSN";

    std::optional<std::string> connectionString;  // none or empty: no server configured
    std::optional<std::string> accountName;  // none or empty: no account chosen
    bool operator==(const CloudAccountSettings&) const = default;

    // The current values from the standard settings and the environment.
    static CloudAccountSettings read();
    // True when a connection string holds a password (which must live elsewhere).
    static bool holdsPassword(const std::string& connectionString);
};

// Posts the account-changed notice whenever the account settings change. Lives as long as its owner.
class CloudAccountSettingsWatcher {
public:
    CloudAccountSettingsWatcher();
    ~CloudAccountSettingsWatcher();
    CloudAccountSettingsWatcher(const CloudAccountSettingsWatcher&) = delete;
    CloudAccountSettingsWatcher& operator=(const CloudAccountSettingsWatcher&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<DarwinNotificationToken> token_;
};

}  // namespace pinloom
