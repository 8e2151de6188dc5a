// What the settings window's view model needs from the rest of the input method: the sync of the
// personal dictionary, the stored settings, the key store, voice learning, the clipboard, the
// microphone and the candidate panel. The window's runtime adapter implements it over the process's
// runtime; tests implement it with fakes.
//
// Threads: `background` runs its work off the main loop; the members marked "background" may be
// called from there (they block and may throw SettingsServiceError); every other member is called
// on the main loop.
#pragma once

#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomIME/controller/AppLanguageMemoryStore.h"
#include "PinloomSync/ledger/SettingsDictionary.h"
#include "PinloomSync/manager/SyncCycleReport.h"
#include "PinloomVoice/learning/VoiceLearningLedger.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace pinloom {
class MacRankingSettings;
}

namespace pinloom::settings {

class UpdateSectionSource;

// A failed service call; what() is the text the user reads after a status prefix.
class SettingsServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed sync cycle as the runtime keeps it: the text the user reads.
struct SyncFailureText {
    std::string localizedDescription;
    bool operator==(const SyncFailureText&) const = default;
};

// The outcome of the runtime's latest sync cycle.
using SyncResult = std::variant<sync::SyncCycleReport, SyncFailureText>;

// Permission to record audio.
enum class MicAuthStatus { notDetermined, restricted, denied, authorized };

// One microphone the voice tab offers.
struct MacAudioInputDevice {
    std::string uid;
    std::string name;
    bool isSystemDefault = false;
    bool operator==(const MacAudioInputDevice&) const = default;
};

class SettingsServices {
public:
    virtual ~SettingsServices() = default;

    virtual platform::MainLoop& mainLoop() = 0;
    // Runs `work` off the main loop (in order with other background work).
    virtual void background(std::function<void()> work) = 0;
    virtual const SharedStorageLocations& sharedLocations() const = 0;

    // The iCloud word-sync switch.
    virtual bool iCloudWordSyncEnabled() const = 0;
    virtual void setICloudWordSyncEnabled(bool enabled) = 0;

    // Voice settings: the stored record; storing it announces the change to other components;
    // the runtime's cached copy (written under the runtime's lock).
    virtual VoiceSettings loadVoiceSettings() const = 0;
    virtual void saveVoiceSettings(const VoiceSettings& settings) = 0;
    virtual void setCachedVoiceSettings(const VoiceSettings& settings) = 0;

    // Sync: the runtime's last outcome and its changes (for as long as the returned object lives),
    // a debounced cycle later, and a cycle now (background).
    virtual std::optional<SyncResult> lastSyncResult() const = 0;
    virtual std::shared_ptr<void> observeLastSyncResult(
        std::function<void(const std::optional<SyncResult>&)> changed) = 0;
    virtual void scheduleSync() = 0;
    virtual sync::SyncCycleReport synchronizeImmediately() = 0;

    // The personal dictionary (background).
    virtual std::shared_ptr<SettingsDictionary> settingsDictionary() = 0;
    virtual void upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta) = 0;
    virtual void upsertBatch(const std::vector<ParsedUserWordDraft>& drafts, uint32_t countDelta) = 0;
    virtual void deleteWord(const std::string& pinyin, const std::string& text) = 0;
    virtual void deleteBigram(const std::string& previous, const std::string& next) = 0;
    virtual void clearAllBigrams() = 0;
    virtual void restoreLegacyDictionary(const std::string& folder) = 0;
    // Asks the user for a folder; none when cancelled.
    virtual std::optional<std::string> chooseFolder(const std::string& title,
                                                    const std::optional<std::string>& start) = 0;

    // The clipboard and its quick add.
    virtual std::optional<ParsedUserWordDraft> refreshClipboardDraft() = 0;
    virtual std::optional<std::string> clipboardString() const = 0;
    virtual bool storedAutoCollectClipboard() const = 0;
    virtual void setAutoCollectEnabled(bool enabled) = 0;

    // The Gemini API key: the stored key and its length, storing (throws), removing (throws), and a
    // connection test (background; none on success, else the text to show).
    virtual std::optional<std::string> loadStoredAPIKey() const = 0;
    virtual int storedAPIKeyLength() const = 0;
    virtual void saveAPIKey(const std::string& key, bool synchronizable) = 0;
    virtual void deleteAPIKey() = 0;
    virtual std::optional<std::string> testConnection(const std::string& apiKey, double timeoutSeconds) = 0;

    // The microphone: permission, asking for it (background), the devices (background).
    virtual MicAuthStatus microphoneAuthorization() const = 0;
    virtual bool requestMicrophoneAccess() = 0;
    virtual std::vector<MacAudioInputDevice> availableInputDevices() = 0;
    // Opens a link of the system's settings.
    virtual void openURL(const std::string& url) = 0;

    // Voice learning: the stored ledger, queued events folded in (background), and the window's
    // edits, each returning the ledger as it stands after (throw on failure).
    virtual VoiceLearningLedger loadLedger() const = 0;
    virtual void processVoiceLearningQueue() = 0;
    virtual VoiceLearningLedger togglePinTerm(const std::string& text) = 0;
    virtual VoiceLearningLedger deleteTerm(const std::string& text) = 0;
    virtual VoiceLearningLedger togglePinRule(const std::string& wrongText) = 0;
    virtual VoiceLearningLedger deleteRule(const std::string& wrongText) = 0;
    virtual VoiceLearningLedger addManualRule(const std::string& wrongText, const std::string& correctedText) = 0;
    virtual VoiceLearningLedger clearLearning() = 0;
    // Observes the learning ledger's update notice; the handler may run on any thread.
    virtual std::shared_ptr<void> observeLedgerUpdates(std::function<void()> handler) = 0;

    // Per-application language memory.
    virtual bool appLanguageMemoryEnabled() const = 0;
    virtual void setAppLanguageMemoryEnabled(bool enabled) = 0;
    virtual std::vector<AppLanguagePreferenceEntry> appLanguageEntries() const = 0;  // sorted
    virtual void forgetApp(const std::string& bundleID) = 0;
    virtual void forgetAllApps() = 0;

    // Redraws the candidate panel on screen, if any, so it takes the new candidate font.
    virtual void refreshCandidatePanel() = 0;

    // The software update row's view of the runtime's update checker, and the process's on-device
    // ranking settings; none where this process has no such thing (the row is then left out).
    virtual std::shared_ptr<UpdateSectionSource> updateSection() { return nullptr; }
    virtual std::shared_ptr<MacRankingSettings> rankingSettings() { return nullptr; }
};

}  // namespace pinloom::settings
