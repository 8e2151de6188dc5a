/*
 * Tracks a key input field that shows a stored key as asterisks, and decides what may be tested
 * and saved. While isShowingMaskedStoredKey is set, inputText is only a mask and never counts as a
 * key. Typing or pasting ends that state, and the text becomes a pending key that must pass a test
 * before canSave accepts it. The key from keyToTest goes to the caller, whose result returns
 * through the mark methods. Saving brings the mask back.
 */
#include "PinloomVoice/secrets/VoiceAPIKeyFieldState.h"

#include "platform/Unicode.h"

#include <algorithm>

namespace pinloom {

namespace {
// Counts graphemes, while the mask is plain ASCII, so its size in bytes is also its character
// count.
std::size_t characters(std::string_view text) { return unicode::graphemeCount(text); }
}  // namespace

// A length of 3 gives "***". The guard keeps a negative length from turning into a huge size in
// the cast.
std::string VoiceAPIKeyFieldState::maskedSentinelForLength(int length) {
    return length < 1 ? std::string() : std::string(static_cast<std::size_t>(length), '*');
}

VoiceAPIKeyFieldState::VoiceAPIKeyFieldState(int length)
    : hasStoredKey(length > 0),
      storedKeyLength(std::max(length, 0)),
      isShowingMaskedStoredKey(length > 0),
      inputText(maskedSentinelForLength(length)) {}

// Used when only the presence of a key is known; the size of maskedSentinel then serves as its
// length.
VoiceAPIKeyFieldState VoiceAPIKeyFieldState::withStoredKey(bool present) {
    return VoiceAPIKeyFieldState(present ? static_cast<int>(maskedSentinel.size()) : 0);
}

// Returns nothing while the mask shows, so asterisks can't be tested or saved as a key.
std::string VoiceAPIKeyFieldState::pendingNewKey() const {
    return isShowingMaskedStoredKey ? std::string() : unicode::trimmed(inputText);
}

bool VoiceAPIKeyFieldState::canTest() const { return !pendingNewKey().empty() || hasStoredKey; }

bool VoiceAPIKeyFieldState::canSave() const {
    const std::string pending = pendingNewKey();
    // A new key needs a passed test of exactly this text. With nothing pending, saving is possible
    // only while the mask of a stored key shows and its last test didn't fail; a field the user
    // emptied can't be saved.
    if (!pending.empty()) return verifiedNewKey == pending;
    return isShowingMaskedStoredKey && hasStoredKey && !storedKeyTestFailed;
}

void VoiceAPIKeyFieldState::showMask() {
    isShowingMaskedStoredKey = true;
    inputText = mask();
}

void VoiceAPIKeyFieldState::syncStoredKeyLength(int length) {
    storedKeyLength = std::max(length, 0);
    hasStoredKey = length > 0;
    if (length <= 0) {
        storedKeyTestFailed = false;
        // Only the mask is removed; a new key being typed survives the loss of the stored one.
        if (isShowingMaskedStoredKey) {
            isShowingMaskedStoredKey = false;
            inputText.clear();
        }
        return;
    }
    if (isShowingMaskedStoredKey) {
        inputText = mask();
    } else if (inputText.empty()) {
        showMask();
        storedKeyTestFailed = false;
    }
}

void VoiceAPIKeyFieldState::syncStoredKeyPresence(bool present) {
    if (!present) {
        storedKeyLength = 0;
        hasStoredKey = false;
        storedKeyTestFailed = false;
        if (isShowingMaskedStoredKey) {
            isShowingMaskedStoredKey = false;
            inputText.clear();
        }
        return;
    }
    // A length learned earlier is kept, because presence alone says nothing about it.
    if (storedKeyLength < 1) storedKeyLength = static_cast<int>(maskedSentinel.size());
    hasStoredKey = true;
    if (isShowingMaskedStoredKey) {
        inputText = mask();
    } else if (inputText.empty()) {
        showMask();
        storedKeyTestFailed = false;
    }
}

void VoiceAPIKeyFieldState::updateInputText(std::string_view text) {
    if (!isShowingMaskedStoredKey) {
        inputText = text;
        // The comparison is on trimmed text, so added outer spaces keep the verification, and any
        // other change ends it.
        if (verifiedNewKey && *verifiedNewKey != unicode::trimmed(text)) verifiedNewKey.reset();
        return;
    }
    const std::string currentMask = mask();
    // The field handing back its own mask is not an edit.
    if (text == currentMask) return;

    // The user edited the mask: what remains is what they typed, without the asterisks.
    isShowingMaskedStoredKey = false;
    storedKeyTestFailed = false;
    verifiedNewKey.reset();
    // With the mask "****": "***" is a deletion and clears the field, "****abc" and "abc****" give
    // "abc", "**ab**" gives "ab", and "abc" typed over the whole mask is kept as it is.
    const std::size_t maskLength = currentMask.size();
    const bool onlyAsterisks = text.find_first_not_of('*') == std::string_view::npos;
    const auto asterisks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '*'));
    if (text.empty()) {
        inputText.clear();
    } else if (characters(text) < maskLength && onlyAsterisks) {
        inputText.clear();
    } else if (maskLength > 0 && text.starts_with(currentMask)) {
        // Cutting by position keeps an asterisk that belongs to the typed part: "****a*" gives
        // "a*".
        inputText = text.substr(maskLength);
    } else if (maskLength > 0 && text.ends_with(currentMask)) {
        inputText = text.substr(0, text.size() - maskLength);
    } else if (characters(text) > maskLength && asterisks == maskLength) {
        inputText.clear();
        for (char c : text)
            if (c != '*') inputText += c;
    } else {
        inputText = text;
    }
}

void VoiceAPIKeyFieldState::applyPastedKey(std::string_view text) {
    const std::string trimmed = unicode::trimmed(text);
    // Pasting blank text changes nothing, so a mask stays in place.
    if (trimmed.empty()) return;
    isShowingMaskedStoredKey = false;
    storedKeyTestFailed = false;
    inputText = trimmed;
    // Pasting the key that was just verified again doesn't require another test.
    if (verifiedNewKey != trimmed) verifiedNewKey.reset();
}

// A pending key wins over the stored one, and the loader runs only without one. The flag in the
// result tells the caller which of the two it got, for isNewKey in the mark methods. A stored key
// that is blank after trimming counts as none.
std::optional<VoiceAPIKeyFieldState::KeyToTest> VoiceAPIKeyFieldState::keyToTest(
    const StoredKeyLoader& loadStoredKey) const {
    if (std::string pending = pendingNewKey(); !pending.empty()) return KeyToTest{pending, true};
    if (hasStoredKey && loadStoredKey) {
        if (auto stored = loadStoredKey()) {
            std::string trimmed = unicode::trimmed(*stored);
            if (!trimmed.empty()) return KeyToTest{trimmed, false};
        }
    }
    return std::nullopt;
}

// Drops an earlier pass, so a new key can't be saved on an old result while the test runs.
void VoiceAPIKeyFieldState::markTestStarted() { verifiedNewKey.reset(); }

void VoiceAPIKeyFieldState::markTestSucceeded(std::string_view testedKey, bool isNewKey) {
    if (!isNewKey) {
        storedKeyTestFailed = false;
    } else if (pendingNewKey() == testedKey) {
        verifiedNewKey = std::string(testedKey);
    }
}

void VoiceAPIKeyFieldState::markTestFailed(bool isNewKey) {
    verifiedNewKey.reset();
    // Blocks canSave for the stored key until a later test passes or the field changes state.
    if (!isNewKey) storedKeyTestFailed = true;
}

std::optional<std::string> VoiceAPIKeyFieldState::keyToSave(const StoredKeyLoader& loadStoredKey) const {
    if (!canSave()) return std::nullopt;
    if (std::string pending = pendingNewKey(); !pending.empty()) return pending;
    if (hasStoredKey && loadStoredKey) {
        if (auto stored = loadStoredKey()) {
            std::string trimmed = unicode::trimmed(*stored);
            if (!trimmed.empty()) return trimmed;
        }
    }
    return std::nullopt;
}

void VoiceAPIKeyFieldState::markSavedSuccessfully(std::optional<int> keyLength) {
    // Takes the given length, else the known one, else the size of maskedSentinel: a given 0 with
    // a known 40 stays 40.
    int length = static_cast<int>(maskedSentinel.size());
    if (keyLength && *keyLength >= 1) length = *keyLength;
    else if (storedKeyLength >= 1) length = storedKeyLength;
    storedKeyLength = length;
    hasStoredKey = true;
    // Replaces the typed key in inputText with the mask, so it must follow the new length.
    showMask();
    verifiedNewKey.reset();
    storedKeyTestFailed = false;
}

// Assigning a fresh object resets the fields together, so none has to be listed here.
void VoiceAPIKeyFieldState::markCleared() { *this = VoiceAPIKeyFieldState(); }

}  // namespace pinloom
