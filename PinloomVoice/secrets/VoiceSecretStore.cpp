/*
 * Keeps one trimmed API key that may sit in the protected or the login store of the keychain, as a
 * synchronised or a local item. Loading tries the protected store first, so a save has to clear
 * the other places or an old key could be found instead of the new one. Nothing is cached here. A
 * failed read counts as no key, while a failed save or delete throws VoiceSecretStoreError.
 */
#include "PinloomVoice/secrets/VoiceSecretStore.h"

#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <vector>

namespace pinloom {

using platform::KeychainAccessibility;
using platform::KeychainStatus;
using platform::KeychainSynchronizable;
using platform::kKeychainItemNotFound;
using platform::kKeychainMissingEntitlement;
using platform::kKeychainSuccess;

VoiceSecretStoreError::VoiceSecretStoreError(KeychainStatus status)
    : std::runtime_error("OSStatus error " + std::to_string(status)), status_(status) {}

// The access group setting is read once, on the first call, so a later change of it has no effect
// on this store while the program runs.
const VoiceSecretStore& VoiceSecretStore::production() {
    static const VoiceSecretStore store = [] {
        VoiceSecretStore s;
        s.accessGroup = accessGroupFrom(platform::UserDefaults::standard().string(accessGroupKey));
        s.keychain = std::make_shared<platform::SecretServiceKeychain>();
        return s;
    }();
    return store;
}

std::optional<std::string> VoiceSecretStore::accessGroupFrom(const std::optional<std::string>& value) {
    if (value && value->ends_with(accessGroupSuffix)) return value;
    return std::nullopt;
}

platform::KeychainQuery VoiceSecretStore::baseQuery(KeychainSynchronizable synchronizable, bool dataProtection,
                                                    bool includeAccessGroup) const {
    platform::KeychainQuery query{service, account, synchronizable, dataProtection, std::nullopt};
    if (includeAccessGroup && accessGroup) query.accessGroup = accessGroup;
    return query;
}

std::optional<std::string> VoiceSecretStore::readKey(bool dataProtection, bool includeAccessGroup) const {
    std::string data;
    if (keychain->copyMatching(baseQuery(KeychainSynchronizable::any, dataProtection, includeAccessGroup), data) !=
        kKeychainSuccess)
        return std::nullopt;
    // Bytes that are not valid UTF-8, or nothing but whitespace, count as no key, so loadAPIKey
    // goes on to the login store.
    if (!unicode::isWellFormedUTF8(data)) return std::nullopt;
    std::string key = unicode::trimmed(data);
    if (key.empty()) return std::nullopt;
    return key;
}

std::optional<std::string> VoiceSecretStore::loadAPIKey() const {
    if (auto key = readKey(true, accessGroup.has_value())) return key;
    return readKey(false, false);
}

bool VoiceSecretStore::hasAPIKey() const { return loadAPIKey().has_value(); }

int VoiceSecretStore::storedAPIKeyLength() const {
    auto key = loadAPIKey();
    // Counts visible characters, not bytes: an e followed by a combining accent counts as 1.
    return key ? static_cast<int>(unicode::graphemeCount(*key)) : 0;
}

void VoiceSecretStore::saveAPIKey(std::string_view key, bool synchronizable) const {
    const std::string trimmed = unicode::trimmed(key);
    if (trimmed.empty()) {
        deleteAPIKey();
        return;
    }
    struct Place {
        bool synchronizable;
        bool dataProtection;
    };
    // Synchronised in the protected store, then local there, then local in the login store.
    std::vector<Place> attempts;
    if (synchronizable) attempts.push_back({true, true});
    attempts.push_back({false, true});
    attempts.push_back({false, false});

    // Each attempt stores over the item of its own place, so the old key stays until the new one is
    // in place; only then are the copies elsewhere removed, so that a later load cannot find them.
    KeychainStatus status = kKeychainSuccess;
    for (const Place& place : attempts) {
        const auto query = baseQuery(place.synchronizable ? KeychainSynchronizable::yes : KeychainSynchronizable::no,
                                     place.dataProtection, place.dataProtection);
        const auto accessibility = place.synchronizable ? KeychainAccessibility::afterFirstUnlock
                                                        : KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
        status = keychain->add(query, accessibility, trimmed);
        // A failed add moves on to the next place. There are three to try when synchronizable is
        // true, otherwise two.
        if (status != kKeychainSuccess) continue;

        // After a synchronised save in the protected store, this removes the local copy there and
        // then both kinds from the login store. After a save in the login store, it removes a
        // synchronised copy there and then both kinds from the protected store.
        const auto other = place.synchronizable ? KeychainSynchronizable::no : KeychainSynchronizable::yes;
        const KeychainStatus samePlace = keychain->remove(baseQuery(other, place.dataProtection, place.dataProtection));
        const KeychainStatus otherPlace =
            keychain->remove(baseQuery(KeychainSynchronizable::any, !place.dataProtection, !place.dataProtection));
        auto acceptable = [](KeychainStatus s, bool dataProtection) {
            // A place without the item is as good as cleared; a missing entitlement is accepted
            // for the protected store only.
            return s == kKeychainSuccess || s == kKeychainItemNotFound ||
                   (dataProtection && s == kKeychainMissingEntitlement);
        };
        // The new key is already stored at this point, so a throw means that an old copy may
        // remain, not that the save was lost.
        if (!acceptable(samePlace, place.dataProtection)) throw VoiceSecretStoreError(samePlace);
        if (!acceptable(otherPlace, !place.dataProtection)) throw VoiceSecretStoreError(otherPlace);
        return;
    }
    throw VoiceSecretStoreError(status);
}

void VoiceSecretStore::deleteAPIKey() const {
    const KeychainStatus s1 = keychain->remove(baseQuery(KeychainSynchronizable::any, true, true));
    // Both removals run before either status is looked at, so a failure in the protected store
    // does not keep the login store from being cleared.
    const KeychainStatus s2 = keychain->remove(baseQuery(KeychainSynchronizable::any, false, false));
    if (s1 != kKeychainSuccess && s1 != kKeychainItemNotFound && s1 != kKeychainMissingEntitlement)
        throw VoiceSecretStoreError(s1);
    if (s2 != kKeychainSuccess && s2 != kKeychainItemNotFound) throw VoiceSecretStoreError(s2);
}

}  // namespace pinloom
