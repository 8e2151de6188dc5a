// Settings services held in memory for the view model's and the window's tests: background work
// waits in a queue the test runs, every call that changes something is logged, and each failure a
// test plays is a text the next call of that kind throws.
#pragma once

#include "PinloomIME/settings/model/SettingsServices.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pinloom::settings::testing {

// Stands in for the runtime behind the settings model, with plain public fields that a test fills
// before an action and reads after it. Background work is only queued, and settle or runOneJob
// alternates it with the main loop on the test's own thread, so the order of events is fixed.
// Calls that can be made to fail look up their kind in failures first and throw before they log or
// store anything. Dictionary writes are logged but never applied to index, so a test that wants a
// changed dictionary replaces index itself.
class FakeSettingsServices final : public SettingsServices {
public:
    explicit FakeSettingsServices(platform::MainLoop& loop) : loop_(loop), locations_("/tmp/pinloom-settings-fake") {}

    // Runs queued background work, and what the loop has from it, until nothing is left.
    void settle() {
        // The loop runs first because its callbacks may queue jobs, and again after each job
        // because a job may post its answer there. It ends only when the loop is idle and no job
        // is left, so work that keeps queueing itself would never let it return.
        for (;;) {
            loop_.runUntilIdle();
            if (jobs.empty()) break;
            // The job is moved out and removed before it runs, so jobs it adds, or a nested
            // settle, find the queue without it.
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    // Runs the one oldest background job and what the loop then has.
    void runOneJob() {
        // Needs at least one queued job, since front on an empty deque is undefined. The loop is
        // not run beforehand, so a job that is still to be queued by a loop callback needs a
        // settle first.
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
        loop_.runUntilIdle();
    }

    platform::MainLoop& mainLoop() override { return loop_; }
    void background(std::function<void()> work) override { jobs.push_back(std::move(work)); }
    const SharedStorageLocations& sharedLocations() const override { return locations_; }

    bool iCloudWordSyncEnabled() const override { return iCloud; }
    void setICloudWordSyncEnabled(bool enabled) override {
        iCloud = enabled;
        log.push_back(std::string("setICloud ") + (enabled ? "on" : "off"));
    }
    VoiceSettings loadVoiceSettings() const override { return storedVoice; }
    void saveVoiceSettings(const VoiceSettings& settings) override {
        storedVoice = settings;
        log.push_back("saveVoiceSettings+post");
    }
    // Kept apart from storedVoice and not logged, so a test can tell a cached change from a saved
    // one.
    void setCachedVoiceSettings(const VoiceSettings& settings) override { cachedVoice = settings; }

    std::optional<SyncResult> lastSyncResult() const override { return runtimeLastResult; }
    std::shared_ptr<void> observeLastSyncResult(
        std::function<void(const std::optional<SyncResult>&)> changed) override {
        // One observer is held and a second registration replaces the first. The test calls it to
        // play a result arriving from the runtime.
        lastResultObserver = std::move(changed);
        // The token is merely non-null; releasing it does not remove the observer.
        return std::make_shared<int>(0);
    }
    void scheduleSync() override { log.push_back("scheduleSync"); }
    sync::SyncCycleReport synchronizeImmediately() override {
        // Counted before the failure check, so a cycle that throws still counts as one that was
        // started.
        ++cycles;
        fail("sync");
        return report;
    }

    std::shared_ptr<SettingsDictionary> settingsDictionary() override {
        fail("index");
        // Hands out the same object the test holds, until the test puts another in its place.
        return index;
    }
    void upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta) override {
        // Throwing before the log entry means that an entry in the log stands for a write that
        // went through.
        fail("upsert");
        log.push_back("upsertWord " + pinyin + " " + text + " " + std::to_string(countDelta));
    }
    void upsertBatch(const std::vector<ParsedUserWordDraft>& drafts, uint32_t countDelta) override {
        fail("batch");
        // Logs the number of drafts and the count added to each call, not the words: two drafts
        // with a delta of 3 give upsertBatch 2 3.
        log.push_back("upsertBatch " + std::to_string(drafts.size()) + " " + std::to_string(countDelta));
    }
    void deleteWord(const std::string& pinyin, const std::string& text) override {
        fail("delete");
        log.push_back("deleteWord " + pinyin + " " + text);
    }
    void deleteBigram(const std::string& previous, const std::string& next) override {
        fail("deleteBigram");
        log.push_back("deleteBigram " + previous + " " + next);
    }
    void clearAllBigrams() override {
        fail("clearBigrams");
        log.push_back("clearAllBigrams");
    }
    void restoreLegacyDictionary(const std::string& folder) override {
        fail("restore");
        log.push_back("restore " + folder);
    }
    // Ignores both arguments and answers from chosenFolder, where nullopt plays a chooser that
    // gave no folder.
    std::optional<std::string> chooseFolder(const std::string&, const std::optional<std::string>&) override {
        return chosenFolder;
    }

    // The draft and the raw clipboard text are separate fields and neither is derived from the
    // other, so a test sets the one its action reads.
    std::optional<ParsedUserWordDraft> refreshClipboardDraft() override { return clipboardDraft; }
    std::optional<std::string> clipboardString() const override { return clipboard; }
    bool storedAutoCollectClipboard() const override { return autoCollect; }
    void setAutoCollectEnabled(bool enabled) override {
        autoCollect = enabled;
        log.push_back(std::string("autoCollect ") + (enabled ? "on" : "off"));
    }

    std::optional<std::string> loadStoredAPIKey() const override { return storedKey; }
    // The length is in bytes, and 0 when no key is stored.
    int storedAPIKeyLength() const override { return storedKey ? int(storedKey->size()) : 0; }
    void saveAPIKey(const std::string& key, bool synchronizable) override {
        // A failed save leaves the previous key in place. The log tells only which kind of storage
        // was asked for, not the key.
        fail("saveKey");
        storedKey = key;
        log.push_back(std::string("saveAPIKey ") + (synchronizable ? "synchronizable" : "local"));
    }
    void deleteAPIKey() override {
        fail("deleteKey");
        storedKey.reset();
        log.push_back("deleteAPIKey");
    }
    std::optional<std::string> testConnection(const std::string& apiKey, double timeoutSeconds) override {
        // Records each key tried and the latest timeout. The outcome is returned and not thrown,
        // with nullopt meaning that no failure is played.
        testedKeys.push_back(apiKey);
        testTimeout = timeoutSeconds;
        return connectionFailure;
    }

    MicAuthStatus microphoneAuthorization() const override { return micStatus; }
    bool requestMicrophoneAccess() override { return micGranted; }
    std::vector<MacAudioInputDevice> availableInputDevices() override { return devices; }
    void openURL(const std::string& url) override { log.push_back("open " + url); }

    VoiceLearningLedger loadLedger() const override { return ledger; }
    void processVoiceLearningQueue() override { log.push_back("processVoiceLearningQueue"); }
    VoiceLearningLedger togglePinTerm(const std::string& text) override { return edit("togglePinTerm " + text); }
    VoiceLearningLedger deleteTerm(const std::string& text) override { return edit("deleteTerm " + text); }
    VoiceLearningLedger togglePinRule(const std::string& wrong) override { return edit("togglePinRule " + wrong); }
    VoiceLearningLedger deleteRule(const std::string& wrong) override { return edit("deleteRule " + wrong); }
    VoiceLearningLedger addManualRule(const std::string& wrong, const std::string& right) override {
        return edit("addManualRule " + wrong + " " + right);
    }
    VoiceLearningLedger clearLearning() override { return edit("clearLearning"); }
    std::shared_ptr<void> observeLedgerUpdates(std::function<void()> handler) override {
        // Kept so that a test can announce a ledger change itself; as above, the token does not
        // unregister it.
        ledgerHandler = std::move(handler);
        return std::make_shared<int>(0);
    }

    bool appLanguageMemoryEnabled() const override { return appMemory; }
    void setAppLanguageMemoryEnabled(bool enabled) override {
        appMemory = enabled;
        log.push_back(std::string("appMemory ") + (enabled ? "on" : "off"));
    }
    std::vector<AppLanguagePreferenceEntry> appLanguageEntries() const override { return apps; }
    void forgetApp(const std::string& bundleID) override {
        // Removes each entry with this identifier and does nothing for an unknown one. Neither
        // this nor forgetAllApps is logged, so tests look at apps.
        std::erase_if(apps, [&](const auto& e) { return e.bundleID == bundleID; });
    }
    void forgetAllApps() override { apps.clear(); }
    void refreshCandidatePanel() override { log.push_back("refreshCandidatePanel"); }

    // What the test plays and reads.
    std::deque<std::function<void()>> jobs;
    std::vector<std::string> log;
    // An entry stays after it has thrown, so each later call of that kind throws as well until the
    // test erases it.
    std::map<std::string, std::string> failures;  // kind -> the text thrown
    bool iCloud = true;
    VoiceSettings storedVoice;
    std::optional<VoiceSettings> cachedVoice;
    std::optional<SyncResult> runtimeLastResult;
    std::function<void(const std::optional<SyncResult>&)> lastResultObserver;
    sync::SyncCycleReport report;
    int cycles = 0;
    // Starts as an empty dictionary and not as null, so reading the index works without any
    // set-up.
    std::shared_ptr<SettingsDictionary> index =
        std::make_shared<SettingsDictionary>(std::map<std::string, SyncableUserWord>{});
    std::optional<std::string> chosenFolder;
    std::optional<ParsedUserWordDraft> clipboardDraft;
    std::optional<std::string> clipboard;
    bool autoCollect = false;
    std::optional<std::string> storedKey;
    std::optional<std::string> connectionFailure;
    std::vector<std::string> testedKeys;
    double testTimeout = 0;
    MicAuthStatus micStatus = MicAuthStatus::authorized;
    bool micGranted = true;
    std::vector<MacAudioInputDevice> devices;
    VoiceLearningLedger ledger;
    std::function<void()> ledgerHandler;
    bool appMemory = true;
    std::vector<AppLanguagePreferenceEntry> apps;

    // The update box's checker and the ranking row's settings; none leaves them out.
    std::shared_ptr<UpdateSectionSource> updates;
    std::shared_ptr<MacRankingSettings> ranking;
    std::shared_ptr<UpdateSectionSource> updateSection() override { return updates; }
    std::shared_ptr<MacRankingSettings> rankingSettings() override { return ranking; }

private:
    // Throws the played text for this kind and returns quietly when there is none. Callers rely on
    // it running before they change state.
    void fail(const std::string& kind) {
        if (auto it = failures.find(kind); it != failures.end()) throw SettingsServiceError(it->second);
    }
    // Shared by the term and rule edits and by clearing, so the one kind ledger makes all of them
    // fail. The edit is not carried out on the terms or rules; the raised counter only makes the
    // returned ledger differ from the one before.
    VoiceLearningLedger edit(const std::string& what) {
        fail("ledger");
        log.push_back(what);
        ledger.totalUtterancesProcessed += 1;
        return ledger;
    }

    // Held by reference, so the loop must outlive these services.
    platform::MainLoop& loop_;
    SharedStorageLocations locations_;
};

}  // namespace pinloom::settings::testing
