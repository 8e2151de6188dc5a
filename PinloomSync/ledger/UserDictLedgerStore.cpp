/*
 * Keeps the user dictionary as a JSON checkpoint plus an append-only journal of the changes made
 * since. Loading decodes the checkpoint, replays the journal over it and caches the result. An
 * operation changes a copy of that state, then has it recorded as one journal line or as a whole
 * new checkpoint, and the copy becomes the cache only after the write has succeeded. A Hold spans
 * each such operation: it takes the mutex and the lock file, and drops the cache when the files on
 * disk differ from the mark last taken. A random epoch stored in both files ties a journal to the
 * one checkpoint it continues.
 */
#include "PinloomSync/ledger/UserDictLedgerStore.h"

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomSync/cloud/CloudKitRecordCodec.h"
#include "platform/AtomicFile.h"
#include "platform/FileAccess.h"
#include "platform/FileDescriptor.h"
#include "platform/FileLock.h"
#include "platform/JsonLimits.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pinloom {

namespace {

using json = nlohmann::json;
using Kind = UserDictDeltaEvent::Kind;
namespace journal = ledger_journal;

// Written into the checkpoint beside the state's own members. Account archives are written without
// it, because no journal continues them.
constexpr const char* kEpochMember = "journalEpoch";
// The largest uint32_t. commitEvent narrows its count to that type, so without the clamp a count
// of 4294967296 would turn into 0.
constexpr uint64_t kMaxPromotedCount = 4'294'967'295ULL;

// The members a ledger state can have; an object with none of them but with the snapshot's
// members is a dictionary of the older snapshot form, not an empty ledger.
constexpr const char* kStateMembers[] = {
    "account",           "cloud",          "rebuilding",          "pending",       "pendingPolicy", "flight",
    "confirmedReceipts", "appliedImports", "migratedLegacyCloud", "stagedBigrams", kEpochMember};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Clamping `a` first keeps `limit - a` from going below zero, and comparing before adding keeps
// the sum from wrapping. With limit 10, a 7 and b 5, 5 exceeds the remaining 3 and the result is
// 10.
uint64_t saturatingAdd(uint64_t a, uint64_t b, uint64_t limit) {
    a = std::min(a, limit);
    return b > limit - a ? limit : a + b;
}

// A checkpoint of the dictionary's full size is a few megabytes; this leaves room for many times
// that while still refusing a file no store of ours wrote.
constexpr size_t kMaxLedgerFileBytes = size_t{256} << 20;

// The whole file, or nullopt with `error` set to the errno of the failed open or read. Read through
// the shared reader, so a FIFO or device placed here counts as missing and no file is taken past
// kMaxLedgerFileBytes (EFBIG).
std::optional<std::string> readWholeFile(const std::string& path, int& error) {
    try {
        return platform::readFileText(path, kMaxLedgerFileBytes);
    } catch (const platform::PlatformError& e) {
        // An error without an errno is reported as EIO, so callers can't mistake it for ENOENT,
        // which they treat as a missing file and not as a failure.
        error = e.errorNumber() ? e.errorNumber() : EIO;
        return std::nullopt;
    }
}

const platform::Logger& ledgerLog() {
    static const platform::Logger logger("ledger");
    return logger;
}

// "a/b.json" gives "a", "/b.json" gives "/" and a bare "b.json" gives ".", so the result can be
// used as a path in each case.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool looksLikeState(const json& doc) {
    if (!doc.is_object()) return false;
    for (const char* member : kStateMembers)
        if (doc.contains(member)) return true;
    // `{}` therefore counts as an empty ledger, while an object with only "words" is left to the
    // snapshot decoding in readBaseline.
    return !(doc.contains("words") || doc.contains("retired"));
}

// The epoch is handed over as a finished JSON member. The text of a UUID holds no character that
// JSON would need escaped, so plain concatenation is enough.
std::string encodeState(const UserDictLedgerStore::State& state, const std::optional<platform::Uuid>& epoch) {
    try {
        return encodeLedgerText(
            state, epoch ? "\"" + std::string(kEpochMember) + "\":\"" + epoch->string() + "\"" : std::string());
    } catch (const LedgerTextError& e) {
        throw UserDictLedgerError(UserDictLedgerError::Case::encoding, std::string("the ledger holds ") + e.what());
    }
}

void writeText(const std::string& url, const std::string& text) {
    try {
        platform::ensurePrivateDirectory(folderOf(url));
        platform::writeFileAtomically(url, std::string_view(text), platform::AtomicWriteOptions{0600, false});
    } catch (const platform::PlatformError& e) {
        throw UserDictLedgerError(UserDictLedgerError::Case::writeFailed, "cannot write " + url + ": " + e.what(),
                                  e.errorNumber());
    }
}

// Only the pinyin and the text come from `like`; count, time and learned flag are the caller's,
// which lets apply fold a staged record and a new commit into one event.
UserDictDeltaEvent commitEvent(const UserDictDeltaEvent& like, uint64_t count, double timestamp,
                               std::optional<bool> isLearned) {
    return UserDictDeltaEvent(Kind::commit, like.pinyin, like.text, uint32_t(std::min(count, kMaxPromotedCount)),
                              timestamp, isLearned);
}

}  // namespace

UserDictLedgerStore::UserDictLedgerStore(std::string ledgerURL, std::shared_ptr<platform::Clock> clock)
    : ledgerURL_(std::move(ledgerURL)), clock_(clock ? std::move(clock) : platform::Clock::shared()) {}

std::string UserDictLedgerStore::folder() const { return folderOf(ledgerURL_); }
std::string UserDictLedgerStore::journalURL() const { return folder() + "/" + journalFileName; }

// Reports the counter as the last load or write left it. It takes the mutex but not the lock file
// and doesn't look at the disk.
int64_t UserDictLedgerStore::journalEntries() const {
    std::lock_guard lock(mutex_);
    return journalEntries_;
}

int64_t UserDictLedgerStore::journalBytes() const {
    std::lock_guard lock(mutex_);
    return journalBytes_;
}

// The account key is hashed into hex digits, so a key with slashes or other special characters
// still gives a valid file name, and the same key leads to the same archive each time.
std::string UserDictLedgerStore::archiveURL(const std::string& accountKey) const {
    return folder() + "/" + accountsFolderName + "/" +
           CloudKitRecordCodec::lowercaseHex(ledger_coding::sha256(accountKey)) + ".json";
}

void UserDictLedgerStore::write(const State& state, const std::string& url) {
    writeText(url, encodeState(state, std::nullopt));
}

void UserDictLedgerStore::writeCheckpoint(const State& state, const platform::Uuid& epoch) const {
    writeText(ledgerURL_, encodeState(state, epoch));
}

// --- Holding the ledger

UserDictLedgerStore::Hold::Hold(UserDictLedgerStore& store)
    : store_(store), lock_(store.mutex_), unwinding_(std::uncaught_exceptions()) {
    // Operations nest, as when applyAndSave calls load, so only the outermost hold takes the lock
    // file and checks the cache. The mutex is locked before the depth is touched and must be
    // recursive for the inner holds to pass.
    if (store_.holdDepth_++ > 0) return;
    try {
        acquire();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the depth is put back here.
        // Otherwise the next hold would take itself for a nested one and skip the lock.
        --store_.holdDepth_;
        throw;
    }
}

UserDictLedgerStore::Hold::~Hold() {
    // The number of exceptions in flight is compared with the number at construction, not with
    // zero, so a hold opened while another exception is already unwinding can still end as a
    // success.
    if (--store_.holdDepth_ > 0) return;
    // A failed operation left memory as it was; should it have changed the files all the same, they
    // no longer match the mark and are read again next time.
    if (!store_.cache_) store_.seen_.reset();
    else if (std::uncaught_exceptions() <= unwinding_) store_.seen_ = store_.diskMark();
    // Released after the mark has been taken, so a program that waits for this lock can't change
    // the files between the operation and its mark.
    store_.lockFile_.reset();
}

void UserDictLedgerStore::Hold::acquire() {
    // Without the folder no other program has written the ledger yet, and reading makes none.
    struct stat folder {};
    if (::stat(store_.folder().c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
        store_.lockFile_ = platform::openLockFile(store_.ledgerURL_ + ".lock", 0600);
        if (store_.lockFile_.valid() &&
            !platform::lockWithin(store_.lockFile_.get(), LOCK_EX, UserDictLedgerStore::lockWaitSeconds)) {
            // Saved first, because closing the descriptor may overwrite errno.
            const int error = errno;
            store_.lockFile_.reset();
            throw UserDictLedgerError(UserDictLedgerError::Case::unreadable,
                                      "the ledger " + store_.ledgerURL_ + " is held by another program", error);
        }
    }
    // Checked only once the lock is held; checked earlier, a change written by another program
    // while this one waited would go unnoticed. A cache without a mark is dropped as well.
    if (store_.cache_ && (!store_.seen_ || *store_.seen_ != store_.diskMark())) store_.forgetCache();
}

// An append changes the size and the time, and a replaced file usually has another inode. A
// missing file yields the default mark, so creation and removal also show up as differences.
UserDictLedgerStore::DiskMark UserDictLedgerStore::diskMark() const {
    auto mark = [](const std::string& path) {
        struct stat info {};
        FileMark file;
        if (::stat(path.c_str(), &info) != 0) return file;
        file.exists = true;
        file.device = info.st_dev;
        file.inode = info.st_ino;
        file.size = info.st_size;
        file.modifiedNanoseconds = int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        return file;
    };
    return DiskMark{mark(ledgerURL_), mark(journalURL())};
}

// The epoch and the journal counters stay as they are, since load sets them again before it fills
// the cache.
void UserDictLedgerStore::forgetCache() {
    cache_.reset();
    settingsIndex_.reset();
    sortedPendingKeys_.clear();
    seen_.reset();
}

// --- Loading

UserDictLedgerStore::State UserDictLedgerStore::load(bool migrate) {
    // The state is returned by value. Callers change their copy freely, and a failed write leaves
    // the cache as it was.
    Hold hold(*this);
    if (cache_) return *cache_;
    Baseline baseline = readBaseline(migrate);
    if (cache_) {
        // The conversion of an older form wrote a checkpoint, which removed any journal.
        return *cache_;
    }
    // Must be set before the replay, which compares the journal's header with it.
    epoch_ = baseline.epoch;
    State state = std::move(baseline.state);
    ReplayCounts counts = replayJournal(state);
    journalEntries_ = counts.entries;
    journalBytes_ = counts.bytes;
    cache_ = std::move(state);
    settingsIndex_.reset();
    return *cache_;
}

// Gives the checkpoint's content without the changes that are still only in the journal.
UserDictLedgerStore::State UserDictLedgerStore::loadBaseline(bool migrate) {
    Hold hold(*this);
    return readBaseline(migrate).state;
}

UserDictLedgerStore::Baseline UserDictLedgerStore::readBaseline(bool migrate) {
    int error = 0;
    auto bytes = readWholeFile(ledgerURL_, error);
    if (!bytes) {
        // A missing file is an empty ledger without an epoch. The first change then goes through
        // persistCheckpoint, which creates the file and gives it an epoch.
        if (error == ENOENT) return Baseline{};
        throw UserDictLedgerError(UserDictLedgerError::Case::unreadable,
                                  "cannot read the ledger " + ledgerURL_ + ": " + std::strerror(error), error);
    }

    auto doc = ledger_coding::parseDocumentIfValid(*bytes);
    if (doc && looksLikeState(*doc)) {
        try {
            Baseline baseline{doc->get<State>(), std::nullopt};
            // A state without this member has no epoch. Only a journal without a header is
            // replayed over it, and the next change writes a checkpoint instead of appending.
            if (auto it = doc->find(kEpochMember); it != doc->end() && it->is_string())
                baseline.epoch = platform::Uuid::parse(it->get<std::string>());
            return baseline;
        } catch (const json::exception&) {
            // Not a state after all: the older forms are tried below.
        }
    }

    State state;
    // A file of zero bytes skips the decoding and counts as an empty ledger, not as an undecodable
    // one.
    if (!bytes->empty()) {
        UserDictSnapshot snapshot;
        try {
            if (!doc) throw json::parse_error::create(101, 0, "the ledger is not JSON", nullptr);
            size_t first = bytes->find_first_not_of("\t\n\r ");
            // The older forms are told apart by the first character that isn't white space: '['
            // starts a plain list of words, anything else is decoded as a snapshot object.
            if (first != std::string::npos && (*bytes)[first] == '[') {
                snapshot.merge(doc->get<std::vector<SyncableUserWord>>());
            } else {
                snapshot = doc->get<UserDictSnapshot>();
            }
        } catch (const json::exception& e) {
            throw UserDictLedgerError(UserDictLedgerError::Case::undecodable,
                                      "the ledger " + ledgerURL_ + " is in no known form: " + e.what());
        }
        // The old words become pending edits, not cloud records, so they're treated as local
        // changes that are still to be uploaded.
        stage(snapshot, state, now());
    }
    // persistCheckpoint gets a copy because the state is also returned. It fills the cache, which
    // is how load notices the conversion and skips the replay. Without `migrate` the file keeps
    // its older form.
    if (migrate) persistCheckpoint(state);
    return Baseline{std::move(state), epoch_};
}

// Replays the journal's entries over `state` in file order, and sets journalClean_, which decides
// whether appendJournal may append or has to write a checkpoint.
UserDictLedgerStore::ReplayCounts UserDictLedgerStore::replayJournal(State& state) {
    Hold hold(*this);
    int error = 0;
    auto bytes = readWholeFile(journalURL(), error);
    if (!bytes || bytes->empty()) {
        // A journal that exists but cannot be read is kept aside and replaced by the next change's
        // checkpoint.
        journalClean_ = bytes.has_value() || error == ENOENT;
        if (!journalClean_) setJournalAside(std::string("it cannot be read: ") + std::strerror(error));
        return {};
    }
    // The length covers the whole file, header and blank lines included, because appendJournal
    // compares it with the size that fstat reports.
    const int64_t length = int64_t(bytes->size());
    std::vector<std::string_view> lines;
    std::string_view rest(*bytes);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        if (!piece.empty()) lines.push_back(piece);
        // A last piece without a newline is still taken as a line, and the loop ends after it.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // Appending after a torn last line would glue the next entry to it; the next change checkpoints.
    journalClean_ = bytes->back() == '\n';

    size_t first = 0;
    // When the checkpoint has an epoch, the header must name that same epoch. When it has none,
    // the journal must have no header either, and its first line is then read as an entry.
    std::optional<platform::Uuid> header = lines.empty() ? std::nullopt : journal::decodeHeader(lines.front());
    if (header) first = 1;
    // A journal continues exactly one checkpoint: one written for an earlier checkpoint (left by a
    // crash before its removal, possibly of another account) is already contained in this one.
    bool bound = epoch_ ? header == epoch_ : !header;
    if (!bound) {
        // Its entries may hold changes that no checkpoint has (a damaged header, a lost checkpoint),
        // so the journal is kept aside before the next checkpoint replaces it.
        setJournalAside(header ? "it continues another checkpoint" : "its first line names no checkpoint");
        // Makes the next change write a checkpoint, so nothing is appended to a journal that was
        // refused.
        journalClean_ = false;
        return ReplayCounts{0, length};
    }
    ReplayCounts counts{0, length};
    // One time serves all entries that carry none of their own, so they are replayed as of the
    // same moment.
    const double fallbackNow = now();
    for (size_t i = first; i < lines.size(); ++i) {
        auto entry = journal::decode(lines[i]);
        // A line that doesn't decode, such as one cut off in the middle, is skipped and not
        // counted; the entries after it are still applied.
        if (!entry) continue;
        replay(*entry, state, fallbackNow);
        ++counts.entries;
    }
    return counts;
}

// --- Writing

void UserDictLedgerStore::setJournalAside(const std::string& why) const {
    // An earlier copy of the same second is never replaced.
    std::string aside = journalURL() + ".damaged-" + std::to_string(int64_t(now()));
    // If ".damaged-100" is taken, ".damaged-100-2" is tried next, then ".damaged-100-3", and so
    // on.
    for (int n = 2; platform::entryExists(aside); ++n)
        aside = journalURL() + ".damaged-" + std::to_string(int64_t(now())) + "-" + std::to_string(n);
    // A failed rename is only logged, so the ledger can still be loaded from its checkpoint.
    if (int error = platform::renameFile(journalURL(), aside); error == 0)
        ledgerLog().warning("the journal is not replayed because " + why + "; it is kept as " + aside);
    else
        ledgerLog().warning("the journal is not replayed because " + why +
                            " and could not be moved aside: " + std::strerror(error));
}

// The order matters: the checkpoint is written before the journal is removed. A crash between the
// two leaves a journal with the old epoch, which replayJournal refuses because this checkpoint has
// a new one. Memory changes only after the write, so an exception from it leaves the cache and the
// counters untouched.
void UserDictLedgerStore::persistCheckpoint(State state) {
    Hold hold(*this);
    auto epoch = platform::Uuid::random();
    writeCheckpoint(state, epoch);
    platform::removeFile(journalURL());
    journalEntries_ = 0;
    journalBytes_ = 0;
    cache_ = std::move(state);
    settingsIndex_.reset();
    sortedPendingKeys_.clear();
    epoch_ = epoch;
    journalClean_ = true;
    platform::removeFile(folder() + "/" + legacyDeviceIDFileName);
}

// `state` must be what replaying `entry` over the cached state gives, which nothing here verifies.
// Depending on the path taken, either the entry or the whole state reaches the disk, and both must
// load as the same ledger.
void UserDictLedgerStore::appendJournal(const JournalEntry& entry, State state) {
    Hold hold(*this);
    // A journal needs a checkpoint to continue, so the first change writes one.
    if (!platform::fileExists(ledgerURL_)) return persistCheckpoint(std::move(state));

    std::string line;
    try {
        line = journal::encode(entry);
    } catch (const json::exception& e) {
        throw UserDictLedgerError(UserDictLedgerError::Case::encoding,
                                  std::string("a change holds text that is not UTF-8: ") + e.what());
    }
    line += '\n';
    // An entry that would exceed the entry limit, or bring the bytes up to the byte limit, is
    // saved as part of a checkpoint instead, which also starts the counters again from zero.
    if (journalEntries_ + 1 > maxJournalEntries || journalBytes_ + int64_t(line.size()) >= maxJournalBytes ||
        !journalClean_ || !epoch_)
        return persistCheckpoint(std::move(state));

    try {
        platform::ensurePrivateDirectory(folder());
    } catch (const platform::PlatformError& e) {
        throw UserDictLedgerError(UserDictLedgerError::Case::writeFailed,
                                  "cannot create the journal's folder: " + std::string(e.what()), e.errorNumber());
    }
    // O_APPEND puts each write at the end of the file, O_NOFOLLOW refuses a symbolic link in the
    // journal's place, and O_NONBLOCK keeps the open from waiting on a FIFO that has no reader.
    platform::FileDescriptor fd(
        ::open(journalURL().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    // The checkpoint contains the whole state with this change in it, so it can stand in whenever
    // appending isn't possible.
    if (!fd.valid()) return persistCheckpoint(std::move(state));
    struct stat info {};
    // A journal that is not what this store last left (removed or changed by someone else) is not
    // appended to: the checkpoint replaces it.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || int64_t(info.st_size) != journalBytes_) {
        fd.reset();
        return persistCheckpoint(std::move(state));
    }
    std::string bytes;
    // A new journal gets its header in the same buffer as its first entry, so the entries after it
    // can be matched to this checkpoint.
    if (info.st_size == 0) bytes = journal::encodeHeader(*epoch_) + "\n";
    bytes += line;

    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        // A signal may interrupt the write before any byte is taken; the same bytes are then tried
        // again. A short write goes on from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    // The change is acknowledged once it is on stable storage, with the journal's name when it is new.
    bool durable = written == bytes.size() && ::fsync(fd.get()) == 0;
    if (durable && info.st_size == 0) {
        // Syncing a file doesn't guarantee that its directory entry is stored, so the folder is
        // synced once, when the journal is new.
        platform::FileDescriptor dir(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        durable = dir.valid() && ::fsync(dir.get()) == 0;
    }
    if (durable) {
        journalEntries_ += 1;
        // Counts the header too when one was written, which keeps this equal to the file size that
        // the next append checks.
        journalBytes_ += int64_t(bytes.size());
        cache_ = std::move(state);
        // sortedPendingKeys_ is not cleared here, so a caller whose change touches the pending
        // edits has to clear it before the call, as applyAndSave and ingest do.
        settingsIndex_.reset();
        fd.reset();
    } else {
        // Part of the line may already be in the journal. The checkpoint holds the change and
        // removes that journal, so the fragment is not replayed.
        persistCheckpoint(std::move(state));
        fd.reset();
    }
}

// Reaching the byte limit is enough in either case. With `force` a single entry is folded in too;
// without it the entry count must be above the limit, as it can be after a long journal was
// replayed.
void UserDictLedgerStore::checkpointIfNeeded(bool force) {
    Hold hold(*this);
    if (!cache_) return;
    if (journalBytes_ >= maxJournalBytes || (force && journalEntries_ > 0) ||
        (!force && journalEntries_ > maxJournalEntries))
        persistCheckpoint(*cache_);
}

void UserDictLedgerStore::useAccount(const std::string& accountKey) {
    Hold hold(*this);
    State state = load(true);
    // The first account takes over whatever the ledger already holds.
    if (!state.account) {
        state.account = accountKey;
        return persistCheckpoint(std::move(state));
    }
    if (*state.account == accountKey) return;

    auto deviceImports = state.appliedImports;  // the change queues belong to this device, not the account
    // The loaded state includes the journal's changes, so the archive is complete before the final
    // checkpoint removes the journal. If reading the other archive fails afterwards, the ledger
    // still belongs to the old account.
    write(state, archiveURL(*state.account));

    const std::string archive = archiveURL(accountKey);
    int error = 0;
    auto bytes = readWholeFile(archive, error);
    if (bytes) {
        auto doc = ledger_coding::parseDocumentIfValid(*bytes);
        try {
            if (!doc) throw json::parse_error::create(101, 0, "the archive is not JSON", nullptr);
            state = doc->get<State>();
        } catch (const json::exception& e) {
            throw UserDictLedgerError(UserDictLedgerError::Case::undecodable,
                                      "the account archive " + archive + " does not decode: " + e.what());
        }
    } else if (error == ENOENT) {
        state = State();
        state.migratedLegacyCloud = true;  // the legacy cloud import belongs to the first account only
    } else {
        throw UserDictLedgerError(UserDictLedgerError::Case::unreadable,
                                  "cannot read the account archive " + archive + ": " + std::strerror(error), error);
    }
    state.appliedImports = std::move(deviceImports);
    // Set explicitly, because a fresh State names no account.
    state.account = accountKey;
    persistCheckpoint(std::move(state));
}

// --- The shared logic

void UserDictLedgerStore::apply(const std::vector<UserDictDeltaEvent>& events, State& state, double now) {
    std::vector<UserDictDeltaEvent> ordered = events;
    // A stable sort keeps events with equal timestamps in the order given, so a replay of the same
    // list ends in the same state.
    std::stable_sort(ordered.begin(), ordered.end(), [](const UserDictDeltaEvent& a, const UserDictDeltaEvent& b) {
        return a.timestamp < b.timestamp;
    });
    constexpr auto pairPrefix = SyncableUserWord::bigramPinyinPrefix;
    for (const auto& event : ordered) {
        // Only commits are dropped here; a deletion or retraction of such a word still goes
        // through.
        if (event.kind == Kind::commit && startsWith(event.pinyin, "@") &&
            EnglishLexicon::isShortEnglishWord(event.text))
            continue;
        const std::string key = event.pinyin + ":" + event.text;
        if (!startsWith(event.pinyin, pairPrefix)) {
            state.pending[key].add(event);
            continue;
        }
        // A pair is known once it is in the cloud copy, among the pending edits or in the upload
        // under way. Until then its first use is merely staged.
        const bool known = state.cloud.wordsByKey.count(key) || state.pending.count(key) ||
                           (state.flight && state.flight->edits.count(key));
        auto staged = state.stagedBigrams.find(key);
        switch (event.kind) {
            case Kind::delete_:
                if (staged != state.stagedBigrams.end()) state.stagedBigrams.erase(staged);
                // A pair that was only staged has nothing to delete elsewhere, so dropping the
                // staged record is enough.
                if (known) state.pending[key].add(event);
                break;
            case Kind::retract:
                if (!event.retractsCommitAt) break;
                // The staged record goes only if its last use is the very commit being retracted;
                // otherwise the retraction counts as an edit of a known pair, or has no effect.
                if (staged != state.stagedBigrams.end() && staged->second.lastUsedAt == *event.retractsCommitAt) {
                    state.stagedBigrams.erase(staged);
                    break;
                }
                if (known) state.pending[key].add(event);
                break;
            case Kind::commit:
                // These commits skip the staging. A staged record for the pair is folded in and
                // removed, so its use isn't lost: a staged count of 1 and a delta of 2 give one
                // commit of 3.
                if (known || event.isLearned == false || event.countDelta > 1) {
                    UserDictDeltaEvent commit = event;
                    if (staged != state.stagedBigrams.end()) {
                        const auto& s = staged->second;
                        uint64_t total = saturatingAdd(saturatingAdd(s.count, s.importedCount, UINT64_MAX),
                                                       event.countDelta, UINT64_MAX);
                        commit = commitEvent(event, total, std::max(s.lastUsedAt, event.timestamp),
                                             event.isLearned == false ? std::optional<bool>(false) : s.isLearned);
                        state.stagedBigrams.erase(staged);
                    }
                    state.pending[key].add(commit);
                } else {
                    SyncableUserWord record =
                        staged != state.stagedBigrams.end()
                            ? staged->second
                            : SyncableUserWord(event.pinyin, event.text, 0, 0, 0, std::nullopt, true);
                    const double previousUse = record.lastUsedAt;
                    record.count = saturatingAdd(record.count, event.countDelta, SyncableUserWord::maximumCount);
                    record.lastUsedAt = std::max(record.lastUsedAt, event.timestamp);
                    uint64_t total = saturatingAdd(record.count, record.importedCount, UINT64_MAX);
                    // A pair leaves the staging at its second use. A first commit with delta 1
                    // makes the total 1 and is kept here; a second makes it 2, and both go to the
                    // pending edits as a single commit of 2.
                    if (total < 2) {
                        state.stagedBigrams.insert_or_assign(key, std::move(record));
                        break;
                    }
                    if (staged != state.stagedBigrams.end()) state.stagedBigrams.erase(staged);
                    state.pending[key].add(
                        commitEvent(event, total, std::max(event.timestamp, previousUse), record.isLearned));
                }
                break;
        }
    }
    state.trimStagedBigramsIfNeeded();
    if (state.pending.size() > State::pendingLimit) state.compactPending(now);
}

// Retired entries and eviction cutoffs go to the pending policy, and words become seeds of pending
// edits. An existing seed is merged with the record, not replaced, and words absent from the
// snapshot are left alone.
void UserDictLedgerStore::stage(const UserDictSnapshot& snapshot, State& state, double now) {
    UserDictSnapshot summaries;
    summaries.retired = snapshot.retired;
    summaries.evictionCutoffs = snapshot.evictionCutoffs;
    state.pendingPolicy.merge(summaries);
    for (const auto& [key, record] : snapshot.words) {
        auto& edit = state.pending[record.key];
        edit.seed = edit.seed ? edit.seed->merged(record) : record;
    }
    if (state.pending.size() > State::pendingLimit) state.compactPending(now);
}

// Each branch has to change the state just as the live operation did, or a reload would differ
// from what was in memory. The time stored in an entry is preferred over `now`, so the result
// doesn't depend on when the journal is read.
void UserDictLedgerStore::replay(const JournalEntry& entry, State& state, double now) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, journal::ApplyEvents>) {
                apply(e.events, state, e.at.value_or(now));
            } else if constexpr (std::is_same_v<T, journal::Ingest>) {
                double at = e.at.value_or(now);
                if (!e.events.empty()) apply(e.events, state, at);
                // The live operation stages these deletions also when it took no events.
                state.stageShortEnglishWordDeletions(at);
                state.appliedImports = e.appliedImports;
            } else if constexpr (std::is_same_v<T, journal::AcceptPage>) {
                // Pages gather in a copy while the cloud state stays as it was. With three pages,
                // the first starts from the cloud copy, the second extends `rebuilding`, and the
                // third becomes the new cloud state and clears it.
                Replica copy = state.rebuilding ? *state.rebuilding : state.cloud;
                copy.apply(e.words, e.deletions, e.policy);
                copy.legacyRecordNames.insert(e.legacyRecordNames.begin(), e.legacyRecordNames.end());
                copy.cursor = e.cursor;
                if (e.moreComing) {
                    state.rebuilding = std::move(copy);
                } else {
                    state.cloud = std::move(copy);
                    state.rebuilding.reset();
                }
            } else if constexpr (std::is_same_v<T, journal::ResetCursor>) {
                if (e.zoneDeleted) {
                    state.cloud = Replica();
                    state.confirmedReceipts.clear();
                }
                // An empty replica, not an absent one, makes the following pages build from
                // nothing instead of on top of the current cloud copy.
                state.rebuilding = Replica();
            } else if constexpr (std::is_same_v<T, journal::BeginUpload>) {
                // Done before the flight's keys are erased, so a deletion staged here that is part
                // of the flight leaves the pending edits with it.
                state.stageShortEnglishWordDeletions(e.at.value_or(now));
                for (const auto& [key, edit] : e.flight.edits) state.pending.erase(key);
                state.flight = e.flight;
                state.pendingPolicy = UserDictSnapshot();
            } else if constexpr (std::is_same_v<T, journal::FinishUpload>) {
                // A finish for any upload other than the current one changes nothing.
                if (!state.flight || state.flight->id != e.id) return;
                if (!e.words.empty() || !e.deletions.empty() || e.policy)
                    state.cloud.apply(e.words, e.deletions, e.policy);
                state.flight.reset();
                if (e.hasReceipt) state.confirmedReceipts.insert(e.id);
            } else {
                for (const auto& id : e.ids) state.confirmedReceipts.erase(id);
            }
        },
        entry);
}

// --- Operations

std::map<std::string, SyncableUserWord> UserDictLedgerStore::applyAndSave(
    const std::vector<UserDictDeltaEvent>& events) {
    Hold hold(*this);
    State state = load(true);
    // The same time is used for applying, for the journal entry and for the returned snapshot, so
    // a later replay repeats this call exactly.
    const double at = now();
    apply(events, state, at);
    sortedPendingKeys_.clear();
    appendJournal(journal::ApplyEvents{events, at}, std::move(state));
    // The cache is set on both of appendJournal's successful paths, so it can be read here.
    return cache_->snapshot(at).words;
}

// Batches whose id is already recorded are not applied again. The record is then replaced by the
// ids of this call: with {A, B} recorded and batches B and C given, only C's events are taken and
// {B, C} remains.
int64_t UserDictLedgerStore::ingest(const std::vector<ImportBatch>& batches) {
    Hold hold(*this);
    State state = load(true);
    const double at = now();
    std::vector<UserDictDeltaEvent> events;
    std::set<std::string> imports;
    for (const auto& batch : batches) {
        if (!state.appliedImports.count(batch.id))
            events.insert(events.end(), batch.events.begin(), batch.events.end());
        imports.insert(batch.id);
    }
    if (!events.empty()) {
        apply(events, state, at);
        state.stageShortEnglishWordDeletions(at);
    } else if (!state.stageShortEnglishWordDeletions(at) && imports == state.appliedImports) {
        return 0;
    }
    state.appliedImports = imports;
    sortedPendingKeys_.clear();
    // Counted before the events are moved into the journal entry.
    const int64_t taken = int64_t(events.size());
    appendJournal(journal::Ingest{std::move(imports), std::move(events), at}, std::move(state));
    return taken;
}

std::shared_ptr<SettingsDictionary> UserDictLedgerStore::settingsDictionary() {
    Hold hold(*this);
    // Looked at only under the hold, which discards the index along with the cache when the files
    // have changed.
    if (settingsIndex_) return settingsIndex_;
    State state = load(true);
    const double at = now();
    std::optional<DictionaryCounts> counts;
    // With nothing local outstanding and the cloud copy in bounds, its counters are the totals.
    if (!state.flight && state.pending.empty() && state.pendingPolicy.empty() && state.cloud.inBounds(at))
        counts = DictionaryCounts{state.cloud.activeWordCount - state.cloud.shortEnglishCount,
                                  state.cloud.activeBigramCount};
    // Assigned after load, which clears the index when it has to read the files.
    settingsIndex_ = std::make_shared<SettingsDictionary>(state.snapshot(at).words, counts);
    return settingsIndex_;
}

UserDictSnapshot UserDictLedgerStore::snapshot() {
    Hold hold(*this);
    return load(true).snapshot(now());
}

// Doesn't convert a ledger of an older form on disk, unlike snapshot.
UserDictSnapshot UserDictLedgerStore::recoverySnapshot() {
    Hold hold(*this);
    return load(false).snapshot(now());
}

std::map<std::string, SyncableUserWord> UserDictLedgerStore::loadAll() { return snapshot().words; }

// Adds or merges the given words; a word missing from the map is not removed.
void UserDictLedgerStore::saveAll(const std::map<std::string, SyncableUserWord>& words) {
    Hold hold(*this);
    State state = load(true);
    UserDictSnapshot s;
    s.words = words;
    stage(s, state, now());
    // No journal entry describes a staged snapshot, so this change can only be saved as a
    // checkpoint.
    persistCheckpoint(std::move(state));
}

std::map<std::string, SyncableUserWord> UserDictLedgerStore::mergeAndSave(const std::vector<SyncableUserWord>& remote) {
    Hold hold(*this);
    UserDictSnapshot s;
    s.merge(remote);
    return mergeAndSave(s).words;
}

UserDictSnapshot UserDictLedgerStore::mergeAndSave(const UserDictSnapshot& snapshot) {
    Hold hold(*this);
    State state = load(true);
    const double at = now();
    stage(snapshot, state, at);
    persistCheckpoint(std::move(state));
    return cache_->snapshot(at);
}

bool UserDictLedgerStore::needsLegacyCloudImport() {
    Hold hold(*this);
    return !load(true).migratedLegacyCloud;
}

void UserDictLedgerStore::importLegacyCloud(const UserDictSnapshot& snapshot) {
    Hold hold(*this);
    State state = load(true);
    if (state.migratedLegacyCloud) return;
    stage(snapshot, state, now());
    // Saved in the same checkpoint as the imported words, so a crash can't leave one without the
    // other, and a second call returns early.
    state.migratedLegacyCloud = true;
    persistCheckpoint(std::move(state));
}

}  // namespace pinloom
