// The one owner of the personal dictionary's durable state and of its cloud connection in a process:
// it edits the dictionary through the ledger, runs the sync cycle (drain the change queues, rebuild
// the personal dictionary files the engine reads, exchange records with the cloud, rebuild again)
// and keeps the voice hotwords in step with the dictionary. The runtime creates one and keeps it.
// Any thread may call any operation; one cycle runs at a time, and editing goes on while it waits on
// the cloud (the ledger store serialises the two).
#pragma once

#include "PinloomCore/dict/DATBuilder.h"
#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/UserBigramBuilder.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomSync/cloud/CloudKitDatabase.h"
#include "PinloomSync/ledger/SettingsDictionary.h"
#include "PinloomSync/ledger/UserDictLedgerStore.h"
#include "PinloomSync/manager/SyncCycleReport.h"
#include "PinloomSync/sync/VoiceLearningLink.h"
#include "platform/Uuid.h"

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace pinloom::sync {

// The editing operations' own failures, with the file error numbers the settings window knows.
class SyncManagerError : public std::runtime_error {
public:
    enum class Case {
        fileWriteUnknown = 512,  // a word that cannot be stored
        fileReadInvalidFileName = 258,  // a folder that holds nothing to restore
    };
    SyncManagerError(Case kind, const std::string& description);
    Case kind() const { return kind_; }
    int code() const { return static_cast<int>(kind_); }
    // Empty when the error has no text of its own.
    const std::string& description() const { return description_; }

private:
    Case kind_;
    std::string description_;
};

class CloudKitSyncManager {
public:
    static constexpr const char* subscriptionID = "pinloom-user-dictionary-changes";
    static constexpr int voiceUploadLimit = 160;
    static constexpr int receiptBatchLimit = 180;
    static constexpr int maxRetries = 3;
    static constexpr double hotwordRefreshDelaySeconds = 0.35;

    struct CompiledCache {
        std::map<std::string, SyncableUserWord> regularWords;
        std::map<std::string, SyncableUserWord> bigramWords;
        DictionaryCounts counts;
        DATBuildStats stats;
        UserBigramBuildStats bigramStats;
        bool operator==(const CompiledCache&) const = default;
    };

    struct VoiceProgress {
        int64_t pulledCount = 0;
        int64_t pushedCount = 0;
        std::optional<std::string> manualText;
        bool operator==(const VoiceProgress&) const = default;
    };

    struct Options {
        explicit Options(SharedStorageLocations shared) : locations(std::move(shared)) {}
        SharedStorageLocations locations;
        std::shared_ptr<UserDictLedgerStore> ledgerStore;
        std::shared_ptr<VoiceLearningLink> voiceStore;
        std::optional<ManualHotwordSettings> manualSettings;
        std::shared_ptr<CloudDictionaryDatabase> database;
        std::string notificationName;
        std::function<bool()> cloudSyncAllowed;  // any thread
        std::function<std::optional<std::string>()> pausedStatusProvider;  // any thread; may be empty
        std::function<void()> requestLegacyDownload;  // any thread; may be empty
        // Reads the dictionary of the older cloud copy; none when it holds none. May throw.
        std::function<std::optional<UserDictSnapshot>()> readLegacy;  // empty: there is no older copy
        std::shared_ptr<platform::Clock> clock;  // the process clock when empty
    };

    explicit CloudKitSyncManager(Options options);
    // What the input method runs with: the ledger on the shared folder, a cloud database for the
    // container over `service` (the configured PostgreSQL server when none is given), the word-sync
    // switch of the standard settings with its paused text, and no older cloud copy to read (this
    // platform never had one). Reads no file and contacts no server.
    static Options standardOptions(SharedStorageLocations locations, std::string_view containerID,
                                   std::string_view notificationName, std::shared_ptr<CloudService> service = nullptr);
    // Waits for a hotword refresh that is still running.
    ~CloudKitSyncManager();
    CloudKitSyncManager(const CloudKitSyncManager&) = delete;
    CloudKitSyncManager& operator=(const CloudKitSyncManager&) = delete;

    // --- Editing. All throw the ledger's errors, and SyncManagerError where said.
    // Adds `countDelta` uses of one word; SyncManagerError(fileWriteUnknown) for a Latin word of fewer
    // than three letters ("英文词至少需要 3 个字母"), nothing written.
    SyncableUserWord upsertWord(const std::string& pinyin, const std::string& text, uint32_t countDelta);
    // One journal entry for all drafts; short Latin words are left out silently.
    std::vector<SyncableUserWord> upsertBatch(const std::vector<ParsedUserWordDraft>& drafts, uint32_t countDelta);
    void deleteWord(const std::string& pinyin, const std::string& text);
    std::vector<SyncableUserWord> activeWords();
    // The ledger store's browser model of the dictionary: the same instance until the ledger changes.
    std::shared_ptr<SettingsDictionary> settingsDictionary();
    std::vector<SyncableUserWord> activeBigrams();
    struct WordPair {
        std::string previous;
        std::string next;
    };
    void upsertBigramBatch(const std::vector<WordPair>& pairs, uint32_t countDelta, bool isLearned);
    void deleteBigram(const std::string& previous, const std::string& next);
    void clearAllBigrams();
    // Whether a cycle is due for upkeep alone (upload work, receipts, voice changes).
    bool maintenanceChanged();
    // Brings back the dictionary of another installation's shared folder: its ledger and its queued
    // word changes. SyncManagerError(fileReadInvalidFileName) for this manager's own folder or a
    // folder with neither.
    void restoreLegacyDictionary(const std::string& folder);
    // After a cycle: rebuilds the voice caches from the dictionary, at most once per burst of cycles
    // (350 ms quiet). With `immediately` it waits for that rebuild. Never throws.
    void refreshDictionaryHotwords(const SyncCycleReport& report, bool immediately);

    // --- The sync cycle. One runs at a time; a caller that finds one running waits for it and takes
    // its outcome when it made the same cloud decision and was at least as strict about failures.
    // Cancelling `stop` cancels the cycle this caller started (a waiter's wait is not cut short).
    // Throws what the cycle threw: the ledger's, the queues' and the compilers' errors, the underlying
    // cloud error when `allowOffline` is false, CloudCancelled.
    SyncCycleReport synchronizeNow(bool cloudSyncEnabled, bool allowOffline, std::stop_token stop = {});

    // The dictionary of the older cloud copy from its key-value shards; `value` looks one key up.
    // Throws ICloudKVCodec::CodecError or a JSON error for a value it cannot decode.
    static std::optional<UserDictSnapshot> readLegacyStore(
        const std::function<std::optional<std::vector<uint8_t>>(const std::string& key)>& value);

    const SharedStorageLocations& locations() const { return options_.locations; }
    std::optional<CompiledCache> compiled() const;
    bool requestedLegacyDownload() const;

private:
    struct Running;
    struct RefreshTask;

    SyncCycleReport performCycle(bool cloud, bool allowOffline, std::stop_token stop);
    bool compileIfNeeded();
    void syncCloud(int64_t& pulled, int64_t& pushed, VoiceProgress& voice, std::optional<std::string>& notice,
                   std::stop_token stop);
    void attempt(const std::string& account, bool pendingVoice, int64_t& pulled, int64_t& pushed, VoiceProgress& voice,
                 std::stop_token stop);
    std::optional<std::string> publishVoiceChanges(const std::optional<std::string>& previousManual,
                                                   const std::optional<std::vector<std::string>>& words);
    int64_t fetchChanges(const std::string& account, VoiceProgress& voice, std::stop_token stop);
    void cleanReceipts(const std::string& account, bool voicePending, std::stop_token stop);
    template <typename Step>
    auto cloud(Step&& step, std::stop_token stop) -> decltype(step());
    std::optional<std::string> pausedText() const;
    double now() const;

    Options options_;
    DeltaLog deltaLog_;
    DeltaLog bigramDeltaLog_;
    mutable std::mutex mutex_;  // the fields below
    bool requestedLegacyDownload_ = false;
    std::optional<CompiledCache> compiled_;
    std::shared_ptr<RefreshTask> hotwordRefresh_;
    std::vector<std::shared_ptr<RefreshTask>> refreshTasks_;  // joined at destruction
    std::shared_ptr<Running> running_;
};

}  // namespace pinloom::sync
