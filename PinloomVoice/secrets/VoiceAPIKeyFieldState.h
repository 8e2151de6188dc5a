// What the settings window's API key field shows and allows: a stored key appears only as a row of
// asterisks as long as the key; a new key can be saved only after a successful connection test of
// exactly that key; a failed re-test of the stored key disables saving it. A plain value with no
// side effects: the window does the keychain and network work and reports back. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom {

struct VoiceAPIKeyFieldState {
    // The loader of the stored key (the key store's loadAPIKey).
    using StoredKeyLoader = std::function<std::optional<std::string>()>;
    struct KeyToTest {
        std::string key;
        bool isNewKey = false;
        bool operator==(const KeyToTest&) const = default;
    };

    // Six asterisks; its length stands in for an unknown stored-key length.
    static constexpr std::string_view maskedSentinel = "******";
    // `length` asterisks; empty below 1.
    static std::string maskedSentinelForLength(int length);

    bool hasStoredKey = false;
    int storedKeyLength = 0;
    bool isShowingMaskedStoredKey = false;
    std::string inputText;
    std::optional<std::string> verifiedNewKey;
    bool storedKeyTestFailed = false;
    bool operator==(const VoiceAPIKeyFieldState&) const = default;

    VoiceAPIKeyFieldState() = default;
    explicit VoiceAPIKeyFieldState(int storedKeyLength);
    static VoiceAPIKeyFieldState withStoredKey(bool hasStoredKey);

    // The mask of the stored key's length.
    std::string mask() const { return maskedSentinelForLength(storedKeyLength); }
    // The typed key, trimmed; empty while the mask is shown.
    std::string pendingNewKey() const;
    bool canTest() const;
    bool canSave() const;

    void syncStoredKeyLength(int length);
    void syncStoredKeyPresence(bool present);
    // Every edit of the field's text.
    void updateInputText(std::string_view text);
    void applyPastedKey(std::string_view text);

    std::optional<KeyToTest> keyToTest(const StoredKeyLoader& loadStoredKey) const;
    void markTestStarted();
    void markTestSucceeded(std::string_view testedKey, bool isNewKey);
    void markTestFailed(bool isNewKey);
    std::optional<std::string> keyToSave(const StoredKeyLoader& loadStoredKey) const;
    // `keyLength`: characters of the saved key, when known.
    void markSavedSuccessfully(std::optional<int> keyLength);
    void markCleared();

private:
    void showMask();
};

}  // namespace pinloom
