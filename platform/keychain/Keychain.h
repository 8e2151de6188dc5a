// The user's secret store, as the stores of secrets above it (the API key store) see it: items
// named by service and account, kept either in the protected store or in the plain login store,
// optionally synchronised and optionally inside an access group. Every operation answers with a
// status; a secret never appears in a status, a log line or an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom::platform {

// Statuses of keychain operations; any other value is a failure of its own.
using KeychainStatus = std::int32_t;
inline constexpr KeychainStatus kKeychainSuccess = 0;
inline constexpr KeychainStatus kKeychainItemNotFound = -25300;
inline constexpr KeychainStatus kKeychainMissingEntitlement = -34018;
// The store could not be reached or did not answer in time.
inline constexpr KeychainStatus kKeychainNotAvailable = -25291;

enum class KeychainSynchronizable { no, yes, any };
enum class KeychainAccessibility { afterFirstUnlock, afterFirstUnlockThisDeviceOnly };

// Which items an operation means. An absent access group matches items of every group.
struct KeychainQuery {
    std::string service;
    std::string account;
    KeychainSynchronizable synchronizable = KeychainSynchronizable::any;
    bool dataProtection = false;
    std::optional<std::string> accessGroup;
    bool operator==(const KeychainQuery&) const = default;
};

class Keychain {
public:
    virtual ~Keychain() = default;
    // Stores `secret` as the item of `query` (synchronizable yes or no), replacing the secret of an
    // item that already matches exactly.
    virtual KeychainStatus add(const KeychainQuery& query, KeychainAccessibility accessibility,
                               std::string_view secret) = 0;
    // The secret of one matching item, into `secret`.
    virtual KeychainStatus copyMatching(const KeychainQuery& query, std::string& secret) = 0;
    // Removes every matching item; kKeychainItemNotFound when there was none.
    virtual KeychainStatus remove(const KeychainQuery& query) = 0;
};

}  // namespace pinloom::platform
