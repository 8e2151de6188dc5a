// The settings window's single state object: what every tab shows and edits (the personal
// dictionary's counts and index, the add-word and batch fields, the sync status, the voice settings
// and the API key field, the microphones, the learning ledger, the per-application language memory)
// and the actions the tabs invoke. Created once per window by the window controller over the
// runtime's services. Main loop only; asynchronous actions run their slow part through
// `SettingsServices::background` and call their `done` on the main loop when finished.
#pragma once

#include "PinloomIME/settings/dictionary/DictionaryBrowser.h"
#include "PinloomIME/settings/model/MacSettingsTab.h"
#include "PinloomIME/settings/model/Published.h"
#include "PinloomIME/settings/model/SettingsServices.h"
#include "PinloomVoice/secrets/VoiceAPIKeyFieldState.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::settings {

class MacUserDictViewModel final : public std::enable_shared_from_this<MacUserDictViewModel> {
public:
    using Done = std::function<void()>;

    static constexpr uint32_t manualWordCountDelta = 3;
    static constexpr uint32_t learnedTermCountDelta = 1;
    static constexpr int minimumImportHanziLength = 1;
    static constexpr int maximumImportHanziLength = 10;
    static constexpr double voiceTestTimeoutSeconds = 8.0;
    static constexpr const char* readyStatus = "就绪";
    static constexpr const char* microphonePrivacyURL =
        "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Microphone";

    // Builds the view model; loads the stored voice settings and the sync switch, follows the
    // runtime's last sync result and observes the learning ledger's notice. Touches neither the key
    // store, the microphone, the clipboard nor the ledger file.
    static std::shared_ptr<MacUserDictViewModel> make(std::shared_ptr<SettingsServices> runtime);
    ~MacUserDictViewModel();
    MacUserDictViewModel(const MacUserDictViewModel&) = delete;
    MacUserDictViewModel& operator=(const MacUserDictViewModel&) = delete;

    // Published fields, in declaration order.
    Published<DictionaryOverview> dictionary;
    Published<std::string> newWordText;
    Published<std::string> newWordPinyin;
    Published<std::string> batchPasteText;
    Published<std::string> statusMessage;
    Published<bool> isSyncing{false};
    Published<MacSettingsTab> selectedTab{MacSettingsTab::general};
    Published<std::optional<SyncResult>> lastSyncResult;
    Published<std::vector<std::string>> lastChannels;
    Published<std::optional<ParsedUserWordDraft>> clipboardPreview;
    Published<bool> autoCollectClipboard{false};
    Published<VoiceSettings> voiceSettings;  // change rule: saves and announces real changes
    Published<VoiceAPIKeyFieldState> apiKeyField;
    Published<std::optional<std::string>> voiceTestStatus;
    Published<bool> isTestingVoiceConnection{false};
    Published<MicAuthStatus> micAuthStatus{MicAuthStatus::notDetermined};
    Published<std::vector<MacAudioInputDevice>> availableMicrophones;
    Published<VoiceLearningLedger> voiceLearningLedger;
    Published<bool> appLanguageMemoryEnabled{true};  // change rule: writes the store's switch
    Published<std::vector<AppLanguagePreferenceEntry>> appLanguageEntries;
    Published<bool> iCloudSyncEnabled{false};  // change rule: persists, syncs or pauses

    SettingsServices& runtime() const { return *runtime_; }
    bool syncRequested() const { return syncRequested_; }

    // Derived values.
    std::string syncStatusText() const;
    std::string defaultMicrophoneLabel() const;
    std::string apiKeyInput() const { return apiKeyField().inputText; }
    void setAPIKeyInput(const std::string& text);
    bool hasStoredAPIKey() const { return apiKeyField().hasStoredKey; }
    bool canSaveAPIKey() const { return apiKeyField().canSave(); }
    bool canTestAPIKey() const { return apiKeyField().canTest(); }

    // Text functions.
    static std::string iCloudSyncDetailText(bool enabled, const std::optional<sync::SyncCycleReport>& report);
    static std::string learningSummaryText(int64_t pairs, int64_t terms, int64_t rules);

    // Model operations.
    void applyPastedAPIKey(const std::string& text);
    // Runs a sync cycle now and reports it in statusMessage; a call while one runs makes the run do
    // exactly one more cycle (and `done` is called when that run ends).
    void syncNow(Done done = {});
    void scheduleSyncIfEnabled();
    void reloadVoiceLearning();
    void refreshMicrophones(Done done = {});
    // The ledger notice's handler; any thread.
    void voiceLedgerDidUpdate();

    // Actions of the tabs.
    void reload(Done done = {});
    void windowWillClose();
    void loadDictionaryIndex(std::function<void(std::optional<std::string> error)> done);
    void addWord(Done done = {});
    void detectClipboard();
    void importClipboard(Done done = {});
    void importBatch(Done done = {});
    void importDrafts(const std::vector<ParsedUserWordDraft>& drafts, std::function<void(bool)> done);
    void deleteWord(const SyncableUserWord& word, Done done = {});
    void deleteBigram(const SyncableUserWord& entry, Done done = {});
    void clearBigrams(Done done = {});
    void restoreLegacyDictionary(Done done = {});
    void setAutoCollectClipboard(bool enabled);
    void testVoiceConnection(Done done = {});
    void saveAPIKey();
    void clearAPIKey();
    void requestMicrophoneAccess(Done done = {});
    void refreshVoiceLearning(Done done = {});
    void promoteLearnedTerm(const VoiceLearnedTerm& term, Done done = {});
    void togglePinTerm(const std::string& text);
    void deleteTerm(const std::string& text);
    void togglePinRule(const std::string& wrongText);
    void deleteRule(const std::string& wrongText);
    void addManualRule(const std::string& wrongText, const std::string& correctedText);
    void clearLearning();
    void forgetApp(const std::string& bundleID);
    void forgetAllApps();
    void refreshCandidatePanel();

private:
    explicit MacUserDictViewModel(std::shared_ptr<SettingsServices> runtime);
    void start();
    void voiceSettingsChanged(const VoiceSettings& previous);
    void iCloudSyncChanged(bool previous);
    void appLanguageMemoryChanged(bool previous);
    void runSyncCycle();
    void finishSyncCycle(const std::optional<sync::SyncCycleReport>& report, const std::string& error);
    void editLedger(const std::function<VoiceLearningLedger(SettingsServices&)>& edit);
    // Runs `work` in the background, then `then` on the main loop while the view model lives, with
    // the failure's text (none on success).
    void inBackground(std::function<void(SettingsServices&)> work,
                      std::function<void(const std::optional<std::string>& error)> then);

    std::shared_ptr<SettingsServices> runtime_;
    bool syncRequested_ = false;
    std::vector<Done> syncWaiters_;
    uint64_t reloadGeneration_ = 0;
    std::shared_ptr<void> lastSyncObservation_;
    std::shared_ptr<void> voiceLedgerObserver_;
};

}  // namespace pinloom::settings
