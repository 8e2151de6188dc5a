// Owner of the learning ledger "voice_learning_ledger.json" and the three caches derived from it
// ("voice_corrections.json", "voice_suggestions.json", "voice_learned_hotwords.json"). Applies the
// queued learning events, carries out the settings window's edits, and after every change rewrites
// the ledger and the caches and tells other processes. Every operation that writes holds a lock that
// is both process-wide and a file lock in the shared directory, because the queue is drained from
// more than one process. Any thread.
#pragma once
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/feedback/VoiceLearningQueue.h"
#include "PinloomVoice/learning/VoiceLearningLedger.h"
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

struct VoiceLearningProcessResult {
    int64_t processedEventCount = 0;
    VoiceLearningLedger ledger;
    bool operator==(const VoiceLearningProcessResult&) const = default;
};

struct VoiceLearnedHotwordsCache {
    std::optional<std::vector<std::string>> pinned;
    std::optional<std::vector<std::string>> deletedRules;
    std::vector<std::string> correctionTerms;
    std::vector<std::string> utteranceTerms;
    std::optional<std::vector<std::string>> deletedTerms;
    bool operator==(const VoiceLearnedHotwordsCache&) const = default;
};
void to_json(nlohmann::ordered_json& j, const VoiceLearnedHotwordsCache& cache);
void from_json(const nlohmann::json& j, VoiceLearnedHotwordsCache& cache);

// Why a ledger could not be read (the file is there but the read failed, or it is not a ledger), or
// why a cloud operation changed nothing: the ledger could not be written, the lock was not free in
// time, or the records belong to another account than the ledger.
class VoiceLearningStoreError : public std::runtime_error {
public:
    enum class Case { unreadable, undecodable, unwritable, busy, foreignAccount };
    VoiceLearningStoreError(Case which, const std::string& message) : std::runtime_error(message), which_(which) {}
    Case which() const { return which_; }

private:
    Case which_;
};

class VoiceLearningStore {
public:
    static constexpr std::string_view didUpdateLedgerNotification =
        "mereloft.pinloom.darwin.voiceLearningLedgerDidUpdate";
    static constexpr std::string_view ledgerName = "voice_learning_ledger.json";
    static constexpr std::string_view lockName = ".voice_learning.lock";
    static constexpr size_t suggestionLimit = 1000;
    // Events applied per ledger write; well below the feedback history's limit.
    static constexpr size_t batchSize = 50;
    // In the queue's folder while a batch is being applied: the batch's file names and the digest of
    // the ledger that holds them, so a drain cut short between the ledger and the removal of its
    // files is finished, not applied again, whatever the events' times.
    static constexpr std::string_view batchMarkerName = ".applying-batch";
    // How long a writer waits for another process's turn before it gives up and changes nothing.
    static constexpr double lockWaitSeconds = 10.0;

    explicit VoiceLearningStore(SharedStorageLocations locations);

    // The stored ledger; a missing file is the empty ledger. Throws VoiceLearningStoreError.
    VoiceLearningLedger readLedger() const;
    // readLedger, or the empty ledger on any error. Takes no lock.
    VoiceLearningLedger loadLedger() const;

    // Applies the queued events, then writes the ledger and the caches, and only then deletes the
    // event files it applied, so a process that dies midway leaves them for the next run (which
    // skips what the ledger already holds). A ledger that cannot be read is not written over. Event
    // files that do not decode are set aside and not counted: with nothing else queued, the ledger
    // is neither written nor announced.
    VoiceLearningProcessResult processQueue(bool postNotification);
    void writeCaches(const VoiceLearningLedger& ledger) const;

    // The settings window's edits; each returns the ledger as it stands afterwards. `clearAll` throws
    // VoiceLearningStoreError (unreadable), changing nothing, when the ledger cannot be read.
    VoiceLearningLedger togglePinTerm(const std::string& text);
    VoiceLearningLedger deleteTerm(const std::string& text);
    VoiceLearningLedger togglePinRule(const std::string& wrongText);
    VoiceLearningLedger deleteRule(const std::string& wrongText);
    VoiceLearningLedger addManualRule(const std::string& wrongText, const std::string& correctedText);
    VoiceLearningLedger clearAll();

    // --- The cloud pass's side. Each reads the ledger with readLedger and throws
    // VoiceLearningStoreError on any read, decode or write failure, leaving the files as they were;
    // none posts the ledger notification (the sync cycle does). Those that write hold the lock.
    struct CloudAccountUse {
        bool firstUse = false;  // a full pull is still owed for this account
        bool pending = false;  // voice work is waiting
        std::optional<std::vector<std::string>> manualHotwords;  // to publish: after a switch or a deferred merge
        bool operator==(const CloudAccountUse&) const = default;
    };
    // Binds the ledger to `account`, first folding the manual hotword text in. On a switch the old
    // account's ledger moves to its archive and the new account's archive (or a fresh ledger) comes
    // back, so the learning of two accounts never mixes.
    CloudAccountUse useCloudAccount(const std::string& account, const std::optional<std::string>& manualHotwords);
    // Remembers the manual list of `text` as the base of the next merge (the user edited meanwhile).
    void deferManualHotwordMerge(const std::string& text);
    bool hasPendingVoiceChanges() const;
    void didPrepareVoicePull();
    std::optional<VoiceUpload> interruptedVoiceUpload() const;
    // The next batch of at most `limit` pending keys in key order, kept as the flight until it is
    // resolved; none when nothing is pending. A pending key whose item is gone is dropped (and
    // logged) rather than holding every later upload back.
    std::optional<VoiceUpload> beginVoiceUpload(size_t limit);
    // Ends the flight `id`: when committed its keys leave the pending list unless they changed since
    // (a grown count stays pending with what grew after the upload), and its receipt is kept.
    void resolveVoiceUpload(const platform::Uuid& id, bool committed);
    std::set<platform::Uuid> voiceReceipts() const;
    void removeVoiceReceipts(const std::set<platform::Uuid>& ids);
    struct AcceptedVoiceRecords {
        int64_t count = 0;  // records that changed the ledger
        std::optional<std::vector<std::string>> manualHotwords;  // when the manual records changed
        bool operator==(const AcceptedVoiceRecords&) const = default;
    };
    // Merges records fetched for `account`; Case::foreignAccount when the ledger is another's.
    AcceptedVoiceRecords acceptVoiceRecords(const std::vector<VoiceSyncRecord>& records, const std::string& account);
    // After the cloud lost its records: everything is to be sent again.
    void requeueVoiceRecords();

    // "CloudAccounts/voice-<SHA-256 of the account key in hex>.json" in the shared folder.
    std::string archiveURL(const std::string& account) const;
    // Writes the ledger whole to `path` (its folder made private first); throws
    // VoiceLearningStoreError(unwritable).
    static void persist(const VoiceLearningLedger& ledger, const std::string& path);

    const VoiceLearningQueue& queue() const { return queue_; }
    std::string ledgerURL() const;

private:
    VoiceLearningLedger readLedgerAt(const std::string& path) const;
    // Runs `change` on the stored ledger under the lock and persists it when `change` says so.
    template <typename Change>
    auto changeForCloud(Change&& change);
    class Lock;
    // The ledger to change under the lock: the stored one, the empty one for a missing file or (after
    // moving the damaged bytes aside) an undecodable one; none when the file could not be read.
    std::optional<VoiceLearningLedger> ledgerForChange() const;
    // Finishes a batch whose ledger was stored before its drain was cut short; forgets one whose
    // ledger was not. Under the lock.
    void settleInterruptedBatch() const;
    bool writeAtomically(const nlohmann::ordered_json& value, const std::string& path) const;
    bool writeTextAtomically(const std::string& text, const std::string& path) const;
    void commit(VoiceLearningLedger& ledger, bool touch) const;

    SharedStorageLocations locations_;
    VoiceLearningQueue queue_;
};

}  // namespace pinloom
