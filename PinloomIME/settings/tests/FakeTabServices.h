// The runtime's side of the settings window for the voice and learning tab tests: settings and the
// key held in memory, a real learning store in the test's folder, background work run at once on the
// test's thread (its answer still comes back through the deterministic main loop), and a log of the
// calls the tabs cause.
#pragma once

#include "PinloomIME/settings/model/MacUserDictViewModel.h"
#include "PinloomVoice/learning/VoiceLearningStore.h"

#include <string>
#include <vector>

namespace pinloom::settings::testsupport {

// Backs the voice and learning tabs with a real learning store, while dictionary, sync and app
// memory calls are ignored, logged or answered with empty values. Background work runs inside the
// call that hands it over, so no queue has to be emptied, but answers posted to the main loop
// still wait until the test runs that loop. Tests set the public fields before an action, then
// read saved, calls or the store to see what it caused.
class FakeTabServices final : public SettingsServices {
public:
    // The store is built from the member and not from the parameter, which relies on locations
    // being declared before store: members are initialised in declaration order.
    explicit FakeTabServices(const std::string& folder) : locations(folder), store(locations) {}

    // Owned here, unlike a loop passed in from outside, so it lives as long as the services do.
    std::unique_ptr<platform::MainLoop> loop = platform::MainLoop::deterministic();
    SharedStorageLocations locations;
    VoiceLearningStore store;
    VoiceSettings stored;
    // Every save in order, while stored holds only the latest, so a test can count saves and look
    // at the ones in between.
    std::vector<VoiceSettings> saved;
    std::optional<std::string> clipboard;
    std::optional<std::string> key;
    MicAuthStatus microphone = MicAuthStatus::authorized;
    std::vector<MacAudioInputDevice> devices;
    std::vector<std::string> calls;

    platform::MainLoop& mainLoop() override { return *loop; }
    // The work is finished when this returns, and an exception it lets out reaches the caller.
    // Code that sets a state after handing over work will therefore set it after the work has run.
    void background(std::function<void()> work) override { work(); }
    const SharedStorageLocations& sharedLocations() const override { return locations; }
    bool iCloudWordSyncEnabled() const override { return true; }
    void setICloudWordSyncEnabled(bool) override {}
    VoiceSettings loadVoiceSettings() const override { return stored; }
    void saveVoiceSettings(const VoiceSettings& settings) override {
        stored = settings;
        saved.push_back(settings);
    }
    void setCachedVoiceSettings(const VoiceSettings&) override {}
    std::optional<SyncResult> lastSyncResult() const override { return std::nullopt; }
    std::shared_ptr<void> observeLastSyncResult(std::function<void(const std::optional<SyncResult>&)>) override {
        // No observer is kept and the token is null, so a sync result can never arrive through
        // this fake.
        return nullptr;
    }
    void scheduleSync() override { calls.push_back("scheduleSync"); }
    sync::SyncCycleReport synchronizeImmediately() override { return {}; }
    // There is no dictionary here at all, so a caller gets null and not an empty index.
    std::shared_ptr<SettingsDictionary> settingsDictionary() override { return nullptr; }
    void upsertWord(const std::string&, const std::string& text, uint32_t) override {
        // Logs the word alone, without its reading or count, under a shorter name than the other
        // fake uses.
        calls.push_back("upsert " + text);
    }
    void upsertBatch(const std::vector<ParsedUserWordDraft>&, uint32_t) override {}
    void deleteWord(const std::string&, const std::string&) override {}
    void deleteBigram(const std::string& previous, const std::string& next) override {
        // The two words are joined without a space: 你 followed by 好 is logged as deleteBigram 你好.
        calls.push_back("deleteBigram " + previous + next);
    }
    void clearAllBigrams() override { calls.push_back("clearAllBigrams"); }
    void restoreLegacyDictionary(const std::string&) override {}
    std::optional<std::string> chooseFolder(const std::string&, const std::optional<std::string>&) override {
        return std::nullopt;
    }
    std::optional<ParsedUserWordDraft> refreshClipboardDraft() override { return std::nullopt; }
    std::optional<std::string> clipboardString() const override { return clipboard; }
    bool storedAutoCollectClipboard() const override { return false; }
    void setAutoCollectEnabled(bool) override {}
    std::optional<std::string> loadStoredAPIKey() const override { return key; }
    // Counts bytes, and gives 0 when there is no key.
    int storedAPIKeyLength() const override { return key ? int(key->size()) : 0; }
    // Whether the key may be synchronized is ignored; the latest key replaces the one before.
    void saveAPIKey(const std::string& value, bool) override { key = value; }
    void deleteAPIKey() override { key.reset(); }
    // Plays a connection that works, whatever the key and timeout are.
    std::optional<std::string> testConnection(const std::string&, double) override { return std::nullopt; }
    MicAuthStatus microphoneAuthorization() const override { return microphone; }
    // Asking never changes the status: access is granted only if the test had already set it to
    // authorized.
    bool requestMicrophoneAccess() override { return microphone == MicAuthStatus::authorized; }
    std::vector<MacAudioInputDevice> availableInputDevices() override { return devices; }
    void openURL(const std::string&) override {}
    // Reads through the store on each call, so edits made below show up without any copy kept
    // here.
    VoiceLearningLedger loadLedger() const override { return store.loadLedger(); }
    void processVoiceLearningQueue() override {
        // The call is logged before the store starts, so it is on record even if processing
        // throws.
        calls.push_back("processQueue");
        store.processQueue(false);
    }
    // This and the following edits go straight to the real store and return the ledger it gives
    // back, so the tabs show the results of actual learning rules and not of played ones.
    VoiceLearningLedger togglePinTerm(const std::string& text) override { return store.togglePinTerm(text); }
    VoiceLearningLedger deleteTerm(const std::string& text) override { return store.deleteTerm(text); }
    VoiceLearningLedger togglePinRule(const std::string& wrong) override { return store.togglePinRule(wrong); }
    VoiceLearningLedger deleteRule(const std::string& wrong) override { return store.deleteRule(wrong); }
    VoiceLearningLedger addManualRule(const std::string& wrong, const std::string& right) override {
        return store.addManualRule(wrong, right);
    }
    VoiceLearningLedger clearLearning() override { return store.clearAll(); }
    // The handler is dropped, so a change in the store is not announced; a tab sees it through the
    // ledger an edit returns or by loading it again.
    std::shared_ptr<void> observeLedgerUpdates(std::function<void()>) override { return nullptr; }
    bool appLanguageMemoryEnabled() const override { return true; }
    void setAppLanguageMemoryEnabled(bool) override {}
    std::vector<AppLanguagePreferenceEntry> appLanguageEntries() const override { return {}; }
    void forgetApp(const std::string&) override {}
    void forgetAllApps() override {}
    void refreshCandidatePanel() override {}
};

}  // namespace pinloom::settings::testsupport
