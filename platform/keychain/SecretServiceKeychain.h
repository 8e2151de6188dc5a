// The keychain over the desktop's Secret Service (gnome-keyring, KeePassXC and the like), reached
// through libsecret on the session bus. Items are generic passwords of our own schema whose
// attributes carry the service, the account, the store (protected or login), the synchronisation
// flag and the access group, so the places the key store tries stay distinct items. Every call
// waits at most `timeout` for the service. Any thread may call it.
#pragma once

#include "platform/keychain/Keychain.h"

#include <chrono>

namespace pinloom::platform {

class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    KeychainStatus add(const KeychainQuery& query, KeychainAccessibility accessibility,
                       std::string_view secret) override;
    KeychainStatus copyMatching(const KeychainQuery& query, std::string& secret) override;
    KeychainStatus remove(const KeychainQuery& query) override;

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace pinloom::platform
