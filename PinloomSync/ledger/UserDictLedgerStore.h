// The personal dictionary ledger on disk: a checkpoint file ("user_dict_ledger.json") holding the whole
// State, plus a journal ("user_dict_journal.jsonl") of the changes made since, one line per change,
// and one archived ledger per iCloud account in "CloudAccounts". Every change is made on a copy of the
// current state, written (a journal line or a whole checkpoint), and only then made current, so a
// failed write leaves memory and disk as they were. The sync manager owns one store per ledger file.
// A serial owner: operations run one at a time, from any thread, and one at a time across processes
// too: each operation holds the ledger's lock file ("<ledger>.lock") and first reads the ledger again
// when another process's store changed it since this store last looked, so neither loses the
// other's changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "PinloomSync/cloud/CloudDictionaryTypes.h"
#include "PinloomSync/ledger/LedgerJournal.h"
#include "PinloomSync/ledger/LedgerState.h"
#include "PinloomSync/ledger/SettingsDictionary.h"
#include "PinloomSync/records/UserDictSnapshot.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/Uuid.h"

namespace pinloom {

class UserDictLedgerError : public std::runtime_error {
public:
    enum class Case {
        unreadable,  // the ledger file or an account archive exists but cannot be read
        undecodable,  // the ledger file or an account archive is in none of the known forms
        writeFailed,  // a checkpoint, an archive or the journal's folder could not be written
        encoding,  // the state holds text that JSON cannot carry (not UTF-8)
    };
    UserDictLedgerError(Case kind, const std::string& message, int errorNumber = 0)
        : std::runtime_error(message), kind_(kind), errorNumber_(errorNumber) {}
    Case kind() const { return kind_; }
    int errorNumber() const { return errorNumber_; }

private:
    Case kind_;
    int errorNumber_;
};

class UserDictLedgerStore {
public:
    using Replica = LedgerReplica;
    using State = LedgerState;
    using JournalEntry = LedgerJournalEntry;

    // One drained change-queue file.
    struct ImportBatch {
        std::string id;
        std::vector<UserDictDeltaEvent> events;
    };
    struct ReplayCounts {
        int64_t entries = 0;  // decoded lines
        int64_t bytes = 0;  // the journal's length
    };

    static constexpr int64_t maxJournalEntries = 127;
    static constexpr int64_t maxJournalBytes = 2'097'152;
    static constexpr const char* journalFileName = "user_dict_journal.jsonl";
    static constexpr const char* accountsFolderName = "CloudAccounts";
    static constexpr const char* legacyDeviceIDFileName = "device_id.txt";
    // How long an operation waits for another process's operation on the same ledger.
    static constexpr double lockWaitSeconds = 10;

    // Stores the location only; nothing is read or written until the first operation. `clock` gives
    // the current time of the operations (the process-wide clock when none is given).
    explicit UserDictLedgerStore(std::string ledgerURL, std::shared_ptr<platform::Clock> clock = nullptr);
    virtual ~UserDictLedgerStore() = default;
    UserDictLedgerStore(const UserDictLedgerStore&) = delete;
    UserDictLedgerStore& operator=(const UserDictLedgerStore&) = delete;

    const std::string& ledgerURL() const { return ledgerURL_; }
    std::string journalURL() const;
    int64_t journalEntries() const;
    int64_t journalBytes() const;

    // --- Persistence. All throw UserDictLedgerError.
    // The cached state, or the checkpoint with the journal replayed over it (then cached). `migrate`
    // writes a ledger file of an older form back in the current one.
    virtual State load(bool migrate);
    // The state of the ledger file alone: a missing file is the fresh state.
    virtual State loadBaseline(bool migrate);
    // Replays the journal bound to the loaded checkpoint onto `state`; never fails.
    virtual ReplayCounts replayJournal(State& state);
    // Writes the whole state as the new checkpoint, removes the journal and makes the state current.
    virtual void persistCheckpoint(State state);
    // Appends the entry to the journal, or writes a checkpoint instead when the journal is full or the
    // line cannot be appended; then the state is current.
    virtual void appendJournal(const JournalEntry& entry, State state);
    // Folds the journal into a checkpoint when it is long, or when forced and not empty.
    virtual void checkpointIfNeeded(bool force);
    // Binds the ledger to an iCloud account; when another account was bound, archives its ledger and
    // restores the new account's (or starts it empty). The change-queue bookkeeping stays.
    virtual void useAccount(const std::string& accountKey);
    // "CloudAccounts/<64 hexadecimal digits of SHA-256 of the key>.json" beside the ledger; the key
    // itself never becomes part of a path.
    std::string archiveURL(const std::string& accountKey) const;
    // Writes a state atomically (0600, in a 0700 folder).
    static void write(const State& state, const std::string& url);

    // --- Operations. All throw UserDictLedgerError.
    // Folds the events into the pending edits, journals them, returns the local view's words.
    virtual std::map<std::string, SyncableUserWord> applyAndSave(const std::vector<UserDictDeltaEvent>& events);
    // Folds the events of batches not taken before, exactly once per batch id; returns how many
    // events were taken. The import set becomes the ids of exactly these batches.
    virtual int64_t ingest(const std::vector<ImportBatch>& batches);
    // The browser's model of the current local view; the same instance until the ledger changes.
    virtual std::shared_ptr<SettingsDictionary> settingsDictionary();
    virtual UserDictSnapshot snapshot();
    // The local view without writing anything, even for a ledger file of an older form.
    virtual UserDictSnapshot recoverySnapshot();
    virtual std::map<std::string, SyncableUserWord> loadAll();
    virtual void saveAll(const std::map<std::string, SyncableUserWord>& words);
    virtual std::map<std::string, SyncableUserWord> mergeAndSave(const std::vector<SyncableUserWord>& remote);
    virtual UserDictSnapshot mergeAndSave(const UserDictSnapshot& snapshot);
    virtual bool needsLegacyCloudImport();
    // Stages the legacy cloud dictionary once; later calls do nothing.
    virtual void importLegacyCloud(const UserDictSnapshot& snapshot);

    // --- The cloud pass: keeping the copy of the cloud zone current and uploading the local changes.
    // All throw UserDictLedgerError.
    static constexpr size_t flightEditLimit = 180;
    static constexpr size_t writeDeletionLimit = 180;
    // The change cursor to fetch after: the rebuilding copy's during a fetch, else the cloud copy's.
    virtual std::optional<std::vector<uint8_t>> cursor();
    // Starts the next fetch from the beginning of the zone into a fresh rebuilding copy; a deleted
    // zone also empties the cloud copy and forgets the receipts.
    virtual void resetCursor(bool zoneDeleted);
    // Folds one fetched page into the rebuilding copy; the last page of a fetch replaces the cloud copy.
    virtual void accept(const CloudDictionaryPage& page);
    virtual std::optional<UserDictFlight> inFlight();
    // Whether anything is to be uploaded or tidied in the cloud.
    virtual bool hasUploadWork();
    // The upload in flight, or a new one of at most 180 pending edits in ascending key order (plus
    // re-uploads of records in the older form); none when there is nothing to upload.
    virtual std::optional<UserDictFlight> beginUpload();
    // The atomic write of a flight with its conflict basis; changes nothing.
    virtual CloudDictionaryWrite write(const UserDictFlight& flight);
    // Ends the flight `id` (any other id is ignored): folds what its commit saved into the cloud copy
    // and, when the commit saved its receipt, keeps the id until the receipt is removed.
    virtual void finishUpload(const platform::Uuid& id, const std::optional<CloudDictionaryWrite>& write,
                              bool hasReceipt);
    virtual std::set<platform::Uuid> receiptsToRemove();
    virtual void didRemoveReceipts(const std::set<platform::Uuid>& ids);
    // Whether the cloud pass has anything to do besides fetching.
    virtual bool needsMaintenance();

    // --- The logic shared by the operations and the journal replay; `now` is the operation's time.
    static void apply(const std::vector<UserDictDeltaEvent>& events, State& state, double now);
    static void stage(const UserDictSnapshot& snapshot, State& state, double now);
    // Gives the state the effect the entry's operation had; entries that carry their time use it.
    static void replay(const JournalEntry& entry, State& state, double now);

private:
    // What the ledger's files were when this store last looked at them.
    struct FileMark {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modifiedNanoseconds = 0;
        bool operator==(const FileMark&) const = default;
    };
    struct DiskMark {
        FileMark ledger, journal;
        bool operator==(const DiskMark&) const = default;
    };
    // Held by every operation: the mutex, and in a thread's outermost operation the lock file.
    class Hold {
    public:
        explicit Hold(UserDictLedgerStore& store);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        void acquire();
        UserDictLedgerStore& store_;
        std::lock_guard<std::recursive_mutex> lock_;
        int unwinding_;
    };
    DiskMark diskMark() const;
    void forgetCache();

    struct Baseline {
        State state;
        std::optional<platform::Uuid> epoch;
    };
    Baseline readBaseline(bool migrate);
    void writeCheckpoint(const State& state, const platform::Uuid& epoch) const;
    double now() const { return clock_->wallSeconds(); }
    // Renames the journal to "<journal>.damaged-<time>" and logs why it is not replayed.
    void setJournalAside(const std::string& why) const;
    std::string folder() const;

    mutable std::recursive_mutex mutex_;
    // mutex_: how deep the operations of the holding thread nest, the held lock file, and the files
    // as this store last left them (none while nothing is cached).
    int holdDepth_ = 0;
    platform::FileDescriptor lockFile_;
    std::optional<DiskMark> seen_;
    const std::string ledgerURL_;
    std::shared_ptr<platform::Clock> clock_;
    std::shared_ptr<SettingsDictionary> settingsIndex_;
    std::optional<State> cache_;
    std::vector<std::string> sortedPendingKeys_;  // upload order of pending keys, kept between uploads
    int64_t journalEntries_ = 0;
    int64_t journalBytes_ = 0;
    // The checkpoint the journal continues: written into the checkpoint and as the journal's first
    // line, so a journal left behind by a crash during a checkpoint is never replayed again.
    std::optional<platform::Uuid> epoch_;
    // False when the journal holds something this store cannot safely append after (a torn last
    // line, a journal of another checkpoint): the next change then writes a checkpoint.
    bool journalClean_ = true;
};

}  // namespace pinloom
