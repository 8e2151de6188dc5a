// The user's Gemini API key, kept as one generic-password item of the keychain. The settings window
// saves, tests and removes it; dictation and the paragraph editor read it for every request. The
// key is never logged, never part of an error text and never written to a file of ours. Any thread
// may call it; every call goes straight to the keychain.
#pragma once

#include "platform/keychain/Keychain.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pinloom {

// A keychain operation that failed; carries the keychain's status and nothing else.
class VoiceSecretStoreError : public std::runtime_error {
public:
    explicit VoiceSecretStoreError(platform::KeychainStatus status);
    platform::KeychainStatus status() const { return status_; }

private:
    platform::KeychainStatus status_;
};

struct VoiceSecretStore {
    static constexpr std::string_view defaultService = "mereloft.pinloom.voice.gemini";
    static constexpr std::string_view defaultAccount = "gemini-api-key";
    static constexpr std::string_view accessGroupSuffix = ".mereloft.pinloom.share-inbox";
    // The setting that names the shared access group.
    static constexpr std::string_view accessGroupKey = "PinloomShareAccessGroup";

    std::string service{defaultService};
    std::string account{defaultAccount};
    std::optional<std::string> accessGroup;
    std::shared_ptr<platform::Keychain> keychain;

    // The store every caller uses: the Secret Service, with the access group of the standard
    // settings' "PinloomShareAccessGroup" when that ends in accessGroupSuffix.
    static const VoiceSecretStore& production();
    // The access group a configured value gives: the value when it ends in accessGroupSuffix.
    static std::optional<std::string> accessGroupFrom(const std::optional<std::string>& value);

    // The stored key, trimmed; nullopt when none is stored (or the keychain cannot be read).
    std::optional<std::string> loadAPIKey() const;
    bool hasAPIKey() const;
    // Characters of the key that loads; 0 when none.
    int storedAPIKeyLength() const;
    // Stores the trimmed key; a key that is empty once trimmed removes the stored one. The key that
    // was stored before stays until the new one is in place. Throws VoiceSecretStoreError.
    void saveAPIKey(std::string_view key, bool synchronizable) const;
    // Removes the key from every place a save may have put it. Throws VoiceSecretStoreError.
    void deleteAPIKey() const;

private:
    platform::KeychainQuery baseQuery(platform::KeychainSynchronizable synchronizable, bool dataProtection,
                                      bool includeAccessGroup) const;
    std::optional<std::string> readKey(bool dataProtection, bool includeAccessGroup) const;
};

}  // namespace pinloom
