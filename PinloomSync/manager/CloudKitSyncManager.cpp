/*
 * Keeps the user's word ledger in step with the local delta logs, the compiled dictionary files
 * and a cloud copy. Edits become delta events that the ledger store applies and saves.
 * synchronizeNow lets one cycle run at a time, and performCycle drains the logs, compiles, makes
 * the cloud pass and compiles again if the pass changed anything. Inside the pass, syncCloud
 * repeats attempt after recoverable failures, while the cloud wrapper tells cancellation, pause
 * and failure apart. mutex_ guards the running cycle, the compile cache, the legacy request flag
 * and the refresh tasks, and is released before compiling or network work starts.
 */
#include "PinloomSync/manager/CloudKitSyncManager.h"

#include "PinloomCore/dict/EnglishLexicon.h"
#include "PinloomCore/personal/UserDictCompiler.h"
#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"
#include "PinloomSync/cloud/PostgresCloudService.h"
#include "PinloomSync/legacy/ICloudKVCodec.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace pinloom::sync {

namespace {

using DictCase = CloudDictionaryError::Case;

const platform::Logger& syncLog() {
    static const platform::Logger logger("sync");
    return logger;
}

// Recovers the dictionary error's case by rethrowing the stored exception, since an exception_ptr
// can't be inspected directly. Yields nullopt for an error of another type. The stored pointer
// must not be null; the cloud wrapper, which builds these failures, fills it from a caught
// exception.
std::optional<DictCase> underlyingCase(const CloudConnectionFailure& failure) {
    try {
        std::rethrow_exception(failure.underlying());
    } catch (const CloudDictionaryError& e) {
        return e.errorCase();
    } catch (...) {
        return std::nullopt;
    }
}

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CloudCancelled();
}

// Posts the voice ledger notice when a reconciliation ends, however it ends.
struct PostOnExit {
    ~PostOnExit() { DarwinNotificationBridge::post(voiceLedgerDidUpdateNotification); }
};

// Works on the text of the path alone and never touches the disk: "/data/x/../y/" becomes
// "/data/y". The size check keeps the root "/" from being trimmed to an empty string.
std::string standardized(const std::string& folder) {
    auto path = std::filesystem::path(folder).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// The base class is initialised before underlying_, so the description is made from the pointer
// before it is moved away.
CloudConnectionFailure::CloudConnectionFailure(std::exception_ptr underlying)
    : std::runtime_error(localizedDescription(underlying)), underlying_(std::move(underlying)) {}

std::string CloudConnectionFailure::underlyingDescription() const { return localizedDescription(underlying_); }

namespace {

// What the user reads for a failure of the cloud service itself; its own message, which names hosts,
// paths and the database's words, goes to the log.
const char* cloudServiceDescription(CloudErrorCode code) {
    switch (code) {
        case CloudErrorCode::networkUnavailable: return "网络不可用";
        case CloudErrorCode::networkFailure: return "无法连接云端服务器";
        case CloudErrorCode::serviceUnavailable: return "云端服务暂时不可用";
        case CloudErrorCode::notAuthenticated: return "云端账户未登录或无权访问";
        case CloudErrorCode::zoneNotFound:
        case CloudErrorCode::userDeletedZone: return "云端词库不存在";
        case CloudErrorCode::serverRecordChanged: return "云端词库有新变更，稍后将重试";
        case CloudErrorCode::changeTokenExpired: return "正在重新读取云端词库";
        // Codes without a text of their own share this one, so a newly added code still gives the
        // user something to read.
        default: return "云端服务出错";
    }
}

}  // namespace

// Gives the text shown to the user. A null pointer gives an empty string. The handler for the
// cloud service must stay ahead of the general one, or its internal message could reach the user
// through what().
std::string localizedDescription(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const CloudServiceError& e) {
        return cloudServiceDescription(e.code());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

// With an empty description, what() is built from the case's number, so a case whose value is 2
// reads "file error 2". description_ stays empty then, which lets a caller tell the two situations
// apart.
SyncManagerError::SyncManagerError(Case kind, const std::string& description)
    : std::runtime_error(description.empty() ? "file error " + std::to_string(static_cast<int>(kind)) : description),
      kind_(kind),
      description_(description) {}

// What a waiting caller needs to know about the cycle in progress. It is filled in before it is
// published through running_ and not changed afterwards, so waiters read it without the lock.
struct CloudKitSyncManager::Running {
    platform::Uuid id;
    // The effective setting, after the user's preference was applied, not merely what the caller
    // asked for.
    bool cloud = false;
    bool allowOffline = false;
    std::shared_future<SyncCycleReport> outcome;
};

// One background hotword refresh. The manager keeps it in refreshTasks_ until its thread is
// joined, because destroying a joinable std::thread ends the process.
struct CloudKitSyncManager::RefreshTask {
    std::stop_source stop;
    std::promise<void> finished;
    // Shared because several parties wait on the same end: the next refresh, a caller that wants
    // the result at once, and the pruning of ended tasks.
    std::shared_future<void> done;
    std::thread thread;
};

// The logs take their paths from options_, so options_ has to be declared ahead of them in the
// class. The clock, voice store and permission check get defaults here. The ledger store does not,
// and the methods use it without a null check, so the caller must supply it, as well as a database
// if cloud passes are to run.
CloudKitSyncManager::CloudKitSyncManager(Options options)
    : options_(std::move(options)),
      deltaLog_(options_.locations.deltaLogURL()),
      bigramDeltaLog_(options_.locations.bigramDeltaLogURL()) {
    if (!options_.clock) options_.clock = platform::Clock::shared();
    if (!options_.voiceStore) options_.voiceStore = std::make_shared<NoVoiceLearning>();
    if (!options_.cloudSyncAllowed) options_.cloudSyncAllowed = [] { return ICloudWordSyncPreference::isEnabled(); };
}

CloudKitSyncManager::Options CloudKitSyncManager::standardOptions(SharedStorageLocations locations,
                                                                  std::string_view containerID,
                                                                  std::string_view notificationName,
                                                                  std::shared_ptr<CloudService> service) {
    if (!service) service = std::make_shared<PostgresCloudService>();
    // The locations are moved into the options here, so the lines below must read
    // options.locations and not the parameter.
    Options options(std::move(locations));
    options.database = std::make_shared<CloudKitDatabase>(std::string(containerID), std::move(service));
    options.voiceStore = std::make_shared<NoVoiceLearning>();
    options.ledgerStore = std::make_shared<UserDictLedgerStore>(options.locations.ledgerURL());
    options.notificationName = std::string(notificationName);
    options.cloudSyncAllowed = [] { return ICloudWordSyncPreference::isEnabled(); };
    // Returns no text while sync is enabled; pausedText then falls back to the standard wording.
    options.pausedStatusProvider = []() -> std::optional<std::string> {
        if (ICloudWordSyncPreference::isEnabled()) return std::nullopt;
        return std::string(ICloudWordSyncPreference::pausedStatus);
    };
    return options;
}

// The list is swapped out under the lock, but joining happens outside it. Every task is told to
// stop before the first join, so the threads wind down together and none sits out its full delay.
CloudKitSyncManager::~CloudKitSyncManager() {
    std::vector<std::shared_ptr<RefreshTask>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(refreshTasks_);
    }
    for (auto& task : tasks) task->stop.request_stop();
    for (auto& task : tasks)
        if (task->thread.joinable()) task->thread.join();
}

double CloudKitSyncManager::now() const { return options_.clock->wallSeconds(); }

// Returns a copy, so compileIfNeeded can compare whole maps without holding the lock.
std::optional<CloudKitSyncManager::CompiledCache> CloudKitSyncManager::compiled() const {
    std::lock_guard lock(mutex_);
    return compiled_;
}

bool CloudKitSyncManager::requestedLegacyDownload() const {
    std::lock_guard lock(mutex_);
    return requestedLegacyDownload_;
}

// Never returns nullopt: a missing provider, or one with nothing to say, leads to the standard
// paused text.
std::optional<std::string> CloudKitSyncManager::pausedText() const {
    if (options_.pausedStatusProvider)
        if (auto text = options_.pausedStatusProvider()) return text;
    return std::string(ICloudWordSyncPreference::pausedStatus);
}

// --- Editing

SyncableUserWord CloudKitSyncManager::upsertWord(const std::string& pinyin, const std::string& text,
                                                 uint32_t countDelta) {
    // A single short English word is refused with an error, whereas upsertBatch silently leaves
    // such words out.
    if (EnglishLexicon::isShortEnglishWord(text))
        throw SyncManagerError(SyncManagerError::Case::fileWriteUnknown, "英文词至少需要 3 个字母");
    UserDictDeltaEvent event(UserDictDeltaEvent::Kind::commit, pinyin, text, countDelta, now(), false);
    auto words = options_.ledgerStore->applyAndSave({event});
    // The ledger's map is keyed by pinyin, a colon and the text. The key is built from the event's
    // fields rather than the arguments, so it follows whatever form the event holds.
    auto found = words.find(event.pinyin + ":" + event.text);
    if (found == words.end()) throw SyncManagerError(SyncManagerError::Case::fileWriteUnknown, "");
    return found->second;
}

// All events of a batch share one time and are saved in one call. The result can be shorter than
// the drafts, because short English words are dropped, and a word drafted twice appears twice with
// the same stored record.
std::vector<SyncableUserWord> CloudKitSyncManager::upsertBatch(const std::vector<ParsedUserWordDraft>& drafts,
                                                               uint32_t countDelta) {
    std::vector<UserDictDeltaEvent> events;
    double time = now();
    for (const auto& draft : drafts)
        if (!EnglishLexicon::isShortEnglishWord(draft.text))
            events.emplace_back(UserDictDeltaEvent::Kind::commit, draft.pinloomPinyin, draft.text, countDelta, time,
                                false);
    if (events.empty()) return {};
    auto words = options_.ledgerStore->applyAndSave(events);
    std::vector<SyncableUserWord> stored;
    for (const auto& event : events)
        if (auto found = words.find(event.pinyin + ":" + event.text); found != words.end())
            stored.push_back(found->second);
    return stored;
}

void CloudKitSyncManager::deleteWord(const std::string& pinyin, const std::string& text) {
    options_.ledgerStore->applyAndSave({UserDictDeltaEvent(UserDictDeltaEvent::Kind::delete_, pinyin, text, 0, now())});
}

std::vector<SyncableUserWord> CloudKitSyncManager::activeWords() {
    return options_.ledgerStore->settingsDictionary()->ranked(SettingsDictionary::Kind::words);
}

std::shared_ptr<SettingsDictionary> CloudKitSyncManager::settingsDictionary() {
    return options_.ledgerStore->settingsDictionary();
}

std::vector<SyncableUserWord> CloudKitSyncManager::activeBigrams() {
    return options_.ledgerStore->settingsDictionary()->ranked(SettingsDictionary::Kind::bigrams);
}

// Stores each pair as a word entry whose pinyin field is derived from the previous word and whose
// text is the next word. This is how pairs share the ledger and its events with ordinary words.
void CloudKitSyncManager::upsertBigramBatch(const std::vector<WordPair>& pairs, uint32_t countDelta, bool isLearned) {
    double time = now();
    std::vector<UserDictDeltaEvent> events;
    for (const auto& pair : pairs) {
        auto previous = unicode::trimmed(pair.previous);
        auto next = unicode::trimmed(pair.next);
        if (previous.empty() || next.empty()) continue;
        // A word following itself is not recorded. Comparing the NFC forms makes a composed and a
        // decomposed "é" count as the same word, though the event keeps the trimmed spelling as it
        // came.
        if (unicode::nfc(previous) == unicode::nfc(next)) continue;
        events.emplace_back(UserDictDeltaEvent::Kind::commit, SyncableUserWord::bigramPinyin(previous), next,
                            countDelta, time, isLearned);
    }
    if (events.empty()) return;
    options_.ledgerStore->applyAndSave(events);
}

void CloudKitSyncManager::deleteBigram(const std::string& previous, const std::string& next) {
    options_.ledgerStore->applyAndSave({UserDictDeltaEvent(UserDictDeltaEvent::Kind::delete_,
                                                           SyncableUserWord::bigramPinyin(previous), next, 0, now())});
}

void CloudKitSyncManager::clearAllBigrams() {
    auto pairs = options_.ledgerStore->settingsDictionary()->ranked(SettingsDictionary::Kind::bigrams);
    if (pairs.empty()) return;
    double time = now();
    std::vector<UserDictDeltaEvent> events;
    events.reserve(pairs.size());
    // The records already carry the derived pinyin, so it is passed on as it is. Running it
    // through bigramPinyin, as deleteBigram does with a plain word, would address a different
    // entry.
    for (const auto& pair : pairs)
        events.emplace_back(UserDictDeltaEvent::Kind::delete_, pair.pinyin, pair.text, 0, time);
    options_.ledgerStore->applyAndSave(events);
}

// Pending voice changes count only while cloud sync is allowed, since uploading them is the cloud
// pass's work. With sync paused, only the ledger's own maintenance can make this true.
bool CloudKitSyncManager::maintenanceChanged() {
    if (options_.ledgerStore->needsMaintenance()) return true;
    if (options_.cloudSyncAllowed()) return options_.voiceStore->hasPendingVoiceChanges();
    return false;
}

// Rebuilds the state of another folder from its ledger plus its delta log, then merges that into
// the current ledger rather than replacing it. The old log is only read, never acknowledged.
void CloudKitSyncManager::restoreLegacyDictionary(const std::string& folder) {
    SharedStorageLocations old(folder);
    auto events = DeltaLog(old.deltaLogURL()).readAll();
    // Restoring from the folder in use would merge the ledger into itself, so it is refused. Both
    // paths are normalised first, so a trailing slash does not hide that they are equal.
    if (standardized(folder) == standardized(options_.locations.baseDirectory()))
        throw SyncManagerError(SyncManagerError::Case::fileReadInvalidFileName, "");
    std::error_code ec;
    // A folder with neither a ledger nor events holds nothing to restore. A ledger alone or a log
    // alone is enough. An error while testing for the file counts as absent.
    if (!std::filesystem::exists(old.ledgerURL(), ec) && events.empty())
        throw SyncManagerError(SyncManagerError::Case::fileReadInvalidFileName, "");
    UserDictLedgerStore oldStore(old.ledgerURL(), options_.clock);
    auto snapshot = oldStore.recoverySnapshot();
    UserDictSnapshot restored;
    // The deltas go on top of the snapshot's words. The retired entries and eviction cutoffs are
    // carried over too, so the merge sees more than the surviving words.
    restored.words = UserDictCompiler::applyDeltas(events, snapshot.words);
    restored.retired = snapshot.retired;
    restored.evictionCutoffs = snapshot.evictionCutoffs;
    options_.ledgerStore->mergeAndSave(restored);
}

// Starts a background refresh when the cycle changed the dictionary or the voice store asks for
// one. A new refresh stops the previous one, so a burst of calls mostly ends in one refresh with
// the latest data. With immediately set, the call blocks until the newest refresh is over, even
// one begun by an earlier call.
void CloudKitSyncManager::refreshDictionaryHotwords(const SyncCycleReport& report, bool immediately) {
    bool needed = report.postedDarwinNotification || options_.voiceStore->needsRefresh(options_.locations);
    std::shared_ptr<RefreshTask> waitFor;
    if (needed) {
        auto task = std::make_shared<RefreshTask>();
        task->done = task->finished.get_future().share();
        {
            std::lock_guard lock(mutex_);
            auto previous = hotwordRefresh_;
            if (previous) previous->stop.request_stop();
            // Tasks that have ended are joined here so the list stays short.
            std::erase_if(refreshTasks_, [](const std::shared_ptr<RefreshTask>& t) {
                // A zero wait only asks whether the task has ended. Joining under the lock is
                // short and cannot deadlock, as the thread has already signalled its end and its
                // body never takes mutex_.
                if (t->done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
                if (t->thread.joinable()) t->thread.join();
                return true;
            });
            auto ledger = options_.ledgerStore;
            auto voice = options_.voiceStore;
            auto locations = options_.locations;
            auto stop = task->stop.get_token();
            // A plain pointer is enough, because refreshTasks_ holds the task until its thread is
            // joined.
            RefreshTask* self = task.get();
            task->thread = std::thread([self, previous, immediately, ledger, voice, locations, stop] {
                // Signals the end on every return path below. Without it the next refresh, and any
                // caller waiting for this one, would block forever.
                struct Finish {
                    RefreshTask* task;
                    ~Finish() { task->finished.set_value(); }
                } finish{self};
                // Each refresh waits for its predecessor, so two of them never update the voice
                // store at the same time, even if the earlier one was too far along to stop.
                if (previous) previous->done.wait();
                if (!immediately) {
                    std::mutex m;
                    std::condition_variable_any cv;
                    std::unique_lock lock(m);
                    // The predicate is always false, so the wait ends only on a stop request or
                    // after 350 ms. A refresh that is superseded during this delay returns below
                    // without reading the ledger.
                    cv.wait_for(lock, stop, std::chrono::milliseconds(350), [] { return false; });
                }
                if (stop.stop_requested()) return;
                std::shared_ptr<SettingsDictionary> model;
                try {
                    model = ledger->settingsDictionary();
                } catch (const std::exception& e) {
                    syncLog().error(std::string("hotword refresh: no dictionary: ") + e.what());
                    return;
                }
                std::vector<SyncableUserWord> records;
                for (const auto& [key, record] : model->entries())
                    if (record.isActive() && !record.isShortEnglishWord()) records.push_back(record);
                if (!stop.stop_requested()) voice->refreshIfChanged(records, locations);
            });
            hotwordRefresh_ = task;
            refreshTasks_.push_back(task);
        }
        if (immediately) waitFor = task;
    } else if (immediately) {
        std::lock_guard lock(mutex_);
        waitFor = hotwordRefresh_;
    }
    // Waits after the lock is released, so other callers can use the manager meanwhile.
    if (waitFor) waitFor->done.wait();
}

// Merges the legacy store's 32 numbered values and its single JSON value into one snapshot. The
// lookup function is passed in, so the source of the values is the caller's choice. Damaged JSON
// throws rather than being skipped.
std::optional<UserDictSnapshot> CloudKitSyncManager::readLegacyStore(
    const std::function<std::optional<std::vector<uint8_t>>(const std::string& key)>& value) {
    UserDictSnapshot result;
    bool found = false;
    for (int i = 0; i < 32; ++i) {
        char key[40];
        // The number is written as two hex digits, so 0 gives "00", 26 gives "1a" and 31 gives
        // "1f".
        std::snprintf(key, sizeof key, "pinloom_user_words_v2_%02x", i);
        if (auto bytes = value(key)) {
            result.merge(ICloudKVCodec::decode(*bytes));
            found = true;
        }
    }
    if (auto bytes = value("pinloom_user_words_crdt_v1")) {
        auto json = nlohmann::json::parse(bytes->begin(), bytes->end());
        result.merge(json.get<std::vector<SyncableUserWord>>());
        return result;
    }
    // nullopt means that none of the 33 keys had a value, which differs from values that were
    // present but held no words.
    if (found) return result;
    return std::nullopt;
}

// --- The cycle

SyncCycleReport CloudKitSyncManager::synchronizeNow(bool cloudSyncEnabled, bool allowOffline, std::stop_token stop) {
    for (;;) {
        std::unique_lock lock(mutex_);
        if (auto other = running_) {
            lock.unlock();
            other->outcome.wait();
            lock.lock();
            // Either the waiter or the owner may get here first. Comparing ids keeps a late one
            // from clearing a newer cycle that has since been started.
            if (running_ && running_->id == other->id) running_.reset();
            lock.unlock();
            bool wanted = cloudSyncEnabled && options_.cloudSyncAllowed();
            // The outcome is shared only if the cloud setting matches and the caller is not
            // stricter than that cycle. A caller with allowOffline false cannot use a tolerant
            // cycle, because its report may cover a failed cloud pass.
            if (wanted == other->cloud && (allowOffline || !other->allowOffline)) return other->outcome.get();
            continue;
        }
        bool cloud = cloudSyncEnabled && options_.cloudSyncAllowed();
        auto mine = std::make_shared<Running>();
        mine->id = platform::Uuid::random();
        mine->cloud = cloud;
        mine->allowOffline = allowOffline;
        std::promise<SyncCycleReport> promise;
        mine->outcome = promise.get_future().share();
        running_ = mine;
        lock.unlock();

        // The cycle runs on this caller's thread; waiters share its outcome.
        std::stop_source cycleStop;
        // Passes the caller's stop request on to the cycle. If the stop was requested earlier, the
        // callback runs right here and the cycle sees it at its first check.
        std::stop_callback link(stop, [&cycleStop] { cycleStop.request_stop(); });
        try {
            promise.set_value(performCycle(cloud, allowOffline, cycleStop.get_token()));
        } catch (...) {
            // The exception goes into the shared outcome, so waiters wake up and receive it as
            // well. The owner gets it from the get() below.
            promise.set_exception(std::current_exception());
        }
        lock.lock();
        if (running_ && running_->id == mine->id) running_.reset();
        lock.unlock();
        return mine->outcome.get();
    }
}

// The local half comes first, so new words reach the compiled files even when the cloud pass fails
// later. Cancellation is not caught here and ends the cycle without a report.
SyncCycleReport CloudKitSyncManager::performCycle(bool cloud, bool allowOffline, std::stop_token stop) {
    auto wordBatches = deltaLog_.pending();
    auto bigramBatches = bigramDeltaLog_.pending();
    std::vector<UserDictLedgerStore::ImportBatch> batches;
    batches.reserve(wordBatches.size() + bigramBatches.size());
    for (const auto& batch : wordBatches) batches.push_back({batch.id, batch.events});
    // The prefix keeps the ids of the two logs apart, since both kinds of batch go into one ingest
    // call.
    for (const auto& batch : bigramBatches) batches.push_back({"bg:" + batch.id, batch.events});
    int64_t drained = options_.ledgerStore->ingest(batches);

    bool firstRebuild = compileIfNeeded();
    // Acknowledged only after ingest and compile have returned. If either throws, both logs stay
    // unacknowledged.
    deltaLog_.acknowledge(wordBatches);
    bigramDeltaLog_.acknowledge(bigramBatches);
    if (firstRebuild) DarwinNotificationBridge::post(options_.notificationName);

    int64_t pulled = 0, pushed = 0;
    VoiceProgress voice;
    std::optional<std::string> notice;
    if (!options_.cloudSyncAllowed()) notice = pausedText();
    std::vector<std::string> channels;
    bool posted = firstRebuild;
    if (cloud) {
        try {
            syncCloud(pulled, pushed, voice, notice, stop);
            // Checks once more after the pass: if sync was switched off during its last step, the
            // cycle reports the pause and no active channel.
            bool allowed = options_.cloudSyncAllowed();
            checkCancelled(stop);
            if (!allowed) throw ICloudWordSyncPaused();
            channels = {cloudChannel};
        } catch (const ICloudWordSyncPaused&) {
            notice = pausedText();
            channels.clear();
        } catch (const CloudConnectionFailure& failure) {
            // A strict caller gets the original error, not the wrapper. Changes pulled before the
            // failure are already in the ledger, and the next cycle's first compile picks them up.
            if (!allowOffline) std::rethrow_exception(failure.underlying());
            if (underlyingCase(failure) == DictCase::missingEntitlement) {
                // The server's configuration stands in for the entitlement: without one, sync is
                // simply not set up here, which the user is told without calling it a failure.
                notice = notSetUpNotice;
                syncLog().info("no cloud server is configured, working locally");
            } else {
                notice = connectionNoticePrefix + failure.underlyingDescription();
                try {
                    std::rethrow_exception(failure.underlying());
                } catch (const std::exception& detail) {
                    syncLog().warning(std::string("the cloud pass failed, working offline: ") + detail.what());
                } catch (...) {}
            }
            channels.clear();
        }
        // Runs after a failed or paused pass too, because pages accepted before the interruption
        // have already changed the ledger.
        if (compileIfNeeded()) {
            DarwinNotificationBridge::post(options_.notificationName);
            posted = true;
        }
    }
    try {
        // A failed checkpoint is logged only; the cycle's results stand and are still reported.
        options_.ledgerStore->checkpointIfNeeded(false);
    } catch (const std::exception& e) {
        syncLog().error(std::string("checkpoint after the cycle failed: ") + e.what());
    }

    SyncCycleReport report;
    report.drainedDeltaCount = drained;
    report.pushedWordCount = pushed;
    report.pulledWordCount = pulled;
    report.pushedVoiceCount = voice.pushedCount;
    report.pulledVoiceCount = voice.pulledCount;
    if (auto cache = compiled()) {
        report.totalActiveUserWords = cache->counts.words;
        report.compiledUserWordCount = cache->stats.entryCount;
        report.compiledUserDictBytes = cache->stats.totalBytes;
        report.compiledUserBigramCount = cache->bigramStats.entryCount;
        report.compiledUserBigramBytes = cache->bigramStats.totalBytes;
    }
    report.postedDarwinNotification = posted;
    report.activeChannels = std::move(channels);
    report.cloudNotice = std::move(notice);
    return report;
}

// Splits the ledger into words and word pairs and rebuilds just the file whose entries changed or
// which is missing. Returns whether anything was rebuilt. The cache lives in memory, so the first
// call of a new manager compiles both files even if they exist.
bool CloudKitSyncManager::compileIfNeeded() {
    auto model = options_.ledgerStore->settingsDictionary();
    std::map<std::string, SyncableUserWord> regular, pairs;
    for (const auto& [key, record] : model->entries()) (record.isBigramEntry() ? pairs : regular).emplace(key, record);
    std::error_code ec;
    bool dictExists = std::filesystem::exists(options_.locations.userDictURL(), ec);
    bool bigramExists = std::filesystem::exists(options_.locations.userBigramURL(), ec);
    auto cache = compiled();
    bool wordsDue = !cache || !dictExists || regular != cache->regularWords;
    bool pairsDue = !cache || pairs != cache->bigramWords || !bigramExists;
    if (!wordsDue && !pairsDue) return false;

    CompiledCache next;
    if (wordsDue) {
        std::vector<SyncableUserWord> records;
        records.reserve(regular.size());
        for (const auto& [key, record] : regular) records.push_back(record);
        next.stats = UserDictCompiler::compileAndAtomicReplace(records, options_.locations.userDictURL());
    } else {
        // cache is set here: without one, both wordsDue and pairsDue are true and this branch is
        // not reached. The same holds for the pair branch below.
        next.stats = cache->stats;
    }
    if (pairsDue) {
        std::vector<SyncableUserWord> records;
        records.reserve(pairs.size());
        for (const auto& [key, record] : pairs) records.push_back(record);
        next.bigramStats =
            UserBigramBuilder::compileAndAtomicReplace(records, options_.locations.userBigramURL(), now());
    } else {
        next.bigramStats = cache->bigramStats;
    }
    next.regularWords = std::move(regular);
    next.bigramWords = std::move(pairs);
    next.counts = model->counts();
    auto counts = next.counts;
    {
        std::lock_guard lock(mutex_);
        // Stored only after both compilations returned. If the second throws, the old cache stays
        // and the next call finds the same work due again.
        compiled_ = std::move(next);
    }
    try {
        // The counts file is rewritten only when it differs from the new counts. Failing to write
        // it does not undo the rebuild.
        if (DictionaryCounts::cached(options_.locations) != counts) {
            nlohmann::json json = counts;
            platform::writeFileAtomically(options_.locations.baseDirectory() + "/" + DictionaryCounts::fileName,
                                          json.dump());
        }
    } catch (const std::exception& e) {
        syncLog().error(std::string("the dictionary counts were not written: ") + e.what());
    }
    return true;
}

// --- The cloud pass

template <typename Step>
auto CloudKitSyncManager::cloud(Step&& step, std::stop_token stop) -> decltype(step()) {
    using Result = decltype(step());
    // Runs one step of the cloud pass between two checks for cancellation and pause. A step that
    // succeeds still ends in an exception if sync was stopped or paused meanwhile, and its result
    // is dropped. For a commit this means the server may hold a write the ledger has not closed;
    // attempt settles that later through receipts.
    auto checks = [&] {
        bool allowed = options_.cloudSyncAllowed();
        // Cancellation is tested before the pause, so it wins when both apply.
        checkCancelled(stop);
        if (!allowed) throw ICloudWordSyncPaused();
    };
    checks();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            checks();
            return;
        }
    } else {
        std::optional<Result> result;
        try {
            result.emplace(step());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            checks();
            return std::move(*result);
        }
    }
    // Pause and cancellation keep their own types, so callers don't take them for a connection
    // failure and retry or go offline.
    try {
        std::rethrow_exception(failure);
    } catch (const ICloudWordSyncPaused&) {
        throw ICloudWordSyncPaused();
    } catch (const CloudCancelled&) {
        throw CloudCancelled();
    } catch (...) {}
    // Stopping or pausing can itself make a step fail. Checking again reports that cause instead
    // of a connection failure.
    checks();
    throw CloudConnectionFailure(failure);
}

// Prepares account, voice settings and legacy data once, then repeats attempt while the failure is
// one that a new try can cure. The counters are references and add up over the tries: 5 words
// pulled before a conflict and 2 after it give 7.
void CloudKitSyncManager::syncCloud(int64_t& pulled, int64_t& pushed, VoiceProgress& voice,
                                    std::optional<std::string>& notice, std::stop_token stop) {
    auto& db = *options_.database;
    auto& ledger = *options_.ledgerStore;
    auto& voiceStore = *options_.voiceStore;
    std::string account = cloud([&] { return db.currentAccount(stop); }, stop);
    ledger.useAccount(account);

    std::optional<std::string> text;
    if (options_.manualSettings && options_.manualSettings->read) text = options_.manualSettings->read();
    voice.manualText = text;
    auto use = voiceStore.useCloudAccount(account, text);
    if (use.manualHotwords) voice.manualText = publishVoiceChanges(text, use.manualHotwords);

    if (use.firstUse) {
        // The first use for voice needs the whole history, so the cursor is dropped and the fetch
        // starts anew. The preparation is marked done only after that, so an exception from the
        // reset leaves it unmarked.
        if (ledger.cursor()) ledger.resetCursor(false);
        voiceStore.didPrepareVoicePull();
    }

    if (options_.readLegacy && ledger.needsLegacyCloudImport()) {
        bool allowed = options_.cloudSyncAllowed();
        checkCancelled(stop);
        if (!allowed) throw ICloudWordSyncPaused();
        bool ask = false;
        {
            std::lock_guard lock(mutex_);
            // Test and set happen under one lock, so this manager asks for the download at most
            // once, whether or not the request succeeds.
            ask = !requestedLegacyDownload_;
            requestedLegacyDownload_ = true;
        }
        if (ask && options_.requestLegacyDownload) options_.requestLegacyDownload();
        std::optional<UserDictSnapshot> legacy;
        bool read = false;
        try {
            legacy = options_.readLegacy();
            read = true;
        } catch (...) {
            // Unreadable legacy data becomes a notice and does not stop the pass. Nothing is
            // imported then, nor when the read finds no data.
            notice = legacyNoticePrefix + localizedDescription(std::current_exception());
        }
        if (read && legacy) ledger.importLegacyCloud(*legacy);
    }
    checkCancelled(stop);

    int attempts = 0;
    for (;;) {
        // The first try uses the answer given with the account. Later ones ask again, because the
        // failed try may have settled some voice uploads already.
        bool pendingVoice = attempts == 0 ? use.pending : voiceStore.hasPendingVoiceChanges();
        try {
            attempt(account, pendingVoice, pulled, pushed, voice, stop);
            return;
        } catch (const CloudConnectionFailure& failure) {
            auto kind = underlyingCase(failure);
            // An expired cursor or a deleted zone needs a fresh start, and a deleted zone also
            // needs the voice records queued again. A conflict needs no reset, since the next
            // attempt fetches the other side's changes and reads the revision again. Anything else
            // is passed on.
            if (kind == DictCase::cursorExpired || kind == DictCase::zoneDeleted) {
                ledger.resetCursor(kind == DictCase::zoneDeleted);
                if (kind == DictCase::zoneDeleted) voiceStore.requeueVoiceRecords();
            } else if (kind != DictCase::conflict) {
                throw;
            }
            // The first try is not counted as a retry: with maxRetries at 2, attempt runs at most
            // three times.
            if (attempts == maxRetries) throw;
            ++attempts;
            checkCancelled(stop);
        }
    }
}

// One full exchange: settle interrupted uploads, pull, push words, push voice records, then remove
// old receipts. Pulling comes before pushing, so uploads are prepared from a ledger that already
// includes the fetched changes.
void CloudKitSyncManager::attempt(const std::string& account, bool pendingVoice, int64_t& pulled, int64_t& pushed,
                                  VoiceProgress& voice, std::stop_token stop) {
    auto& db = *options_.database;
    auto& ledger = *options_.ledgerStore;
    auto& voiceStore = *options_.voiceStore;

    auto cursor = ledger.cursor();
    bool uploadWork = ledger.hasUploadWork();
    std::optional<std::vector<uint8_t>> revision;
    bool revisionKnown = false;
    // With a cursor and nothing to send, the revision is not asked for, which saves a request.
    // Pending voice work always takes the other branch, so the voice loop below can rely on a
    // known revision.
    if (cursor && !uploadWork && !pendingVoice) {
        db.ensureSubscribed(account, stop);
    } else {
        revision = cloud([&] { return db.revision(account, stop); }, stop);
        revisionKnown = true;
    }

    auto flight = ledger.inFlight();
    bool wordReceipt = false;
    // A receipt shows that an upload left open by an earlier pass did reach the server. It is then
    // closed below and counted as pushed instead of being sent again.
    if (flight) wordReceipt = cloud([&] { return db.hasReceipt(flight->id, account, stop); }, stop);

    if (pendingVoice) {
        if (auto upload = voiceStore.interruptedVoiceUpload()) {
            bool committed = cloud([&] { return db.hasReceipt(upload->id, account, stop); }, stop);
            voiceStore.resolveVoiceUpload(upload->id, committed);
            if (committed) voice.pushedCount += static_cast<int64_t>(upload->records.size());
        }
    }

    pulled += fetchChanges(account, voice, stop);

    if (flight && wordReceipt) {
        ledger.finishUpload(flight->id, std::nullopt, true);
        pushed += static_cast<int64_t>(flight->edits.size());
    }

    while (auto next = ledger.beginUpload()) {
        checkCancelled(stop);
        auto write = ledger.write(*next);
        if (!write.words.empty() || !write.deletedRecordNames.empty() || write.policy || !write.voiceRecords.empty()) {
            // Reached when uploads turned up although none were waiting at the start, for instance
            // after the fetch. The revision is then read just before the first commit.
            if (!revisionKnown) {
                revision = cloud([&] { return db.revision(account, stop); }, stop);
                revisionKnown = true;
            }
            // Each commit names the revision it builds on and returns the next one, which the
            // following commit uses. The words and the voice records share this chain.
            revision = cloud([&] { return db.commit(write, revision, account, stop); }, stop);
            pushed += static_cast<int64_t>(write.words.size());
            ledger.finishUpload(next->id, write, true);
        } else {
            // An upload that comes out empty is closed without a request; otherwise it would stay
            // open.
            ledger.finishUpload(next->id, write, false);
        }
    }

    if (pendingVoice) {
        while (auto upload = voiceStore.beginVoiceUpload(voiceUploadLimit)) {
            CloudDictionaryWrite write;
            write.id = upload->id;
            write.voiceRecords = upload->records;
            revision = cloud([&] { return db.commit(write, revision, account, stop); }, stop);
            voiceStore.resolveVoiceUpload(upload->id, true);
            voice.pushedCount += static_cast<int64_t>(upload->records.size());
        }
    }

    cleanReceipts(account, pendingVoice, stop);
}

// Fetches page by page until the server has no more and returns the number of words received.
// Pages of 200, 200 and 37 words give 437. Voice records are counted separately in voice.
int64_t CloudKitSyncManager::fetchChanges(const std::string& account, VoiceProgress& voice, std::stop_token stop) {
    auto& db = *options_.database;
    auto& ledger = *options_.ledgerStore;
    int64_t total = 0;
    checkCancelled(stop);
    for (;;) {
        // Read again for each page, as accepting the previous page is what moves the ledger
        // forward.
        auto cursor = ledger.cursor();
        auto page = cloud([&] { return db.fetch(cursor, account, stop); }, stop);
        if (!page.voiceRecords.empty()) {
            auto accepted = options_.voiceStore->acceptVoiceRecords(page.voiceRecords, account);
            if (accepted.count > 0) {
                voice.pulledCount += accepted.count;
                voice.manualText = publishVoiceChanges(voice.manualText, accepted.manualHotwords);
            }
        }
        // Comes after the voice records are taken over. If that throws, the ledger has not
        // accepted the page.
        ledger.accept(page);
        total += static_cast<int64_t>(page.words.size());
        if (!page.moreComing) return total;
        checkCancelled(stop);
    }
}

// Removes receipts that are no longer needed, in limited batches: with a limit of 100, 250 ids go
// as 100, 100 and 50. Each batch is forgotten locally only after the server removed it.
void CloudKitSyncManager::cleanReceipts(const std::string& account, bool voicePending, std::stop_token stop) {
    auto receipts = options_.ledgerStore->receiptsToRemove();
    if (voicePending) {
        auto voiceReceipts = options_.voiceStore->voiceReceipts();
        receipts.insert(voiceReceipts.begin(), voiceReceipts.end());
    }
    while (!receipts.empty()) {
        checkCancelled(stop);
        std::set<platform::Uuid> batch;
        for (auto it = receipts.begin(); it != receipts.end() && batch.size() < receiptBatchLimit; ++it)
            batch.insert(*it);
        try {
            cloud([&] { options_.database->removeReceipts(batch, account, stop); }, stop);
        } catch (const CloudConnectionFailure& failure) {
            syncLog().info("receipts wait for a later pass: " + failure.underlyingDescription());
            return;
        }
        options_.ledgerStore->didRemoveReceipts(batch);
        if (voicePending) options_.voiceStore->removeVoiceReceipts(batch);
        for (const auto& id : batch) receipts.erase(id);
    }
}

// Writes the merged hotwords into the user's settings text, unless that text has changed since it
// was read. Returns the text to compare against next time. nullopt means the user's edit won, and
// later calls in the same pass then leave the settings alone.
std::optional<std::string> CloudKitSyncManager::publishVoiceChanges(
    const std::optional<std::string>& previousManual, const std::optional<std::vector<std::string>>& words) {
    PostOnExit post;
    if (!options_.manualSettings || !previousManual || !words) return previousManual;
    const ManualHotwordSettings& settings = *options_.manualSettings;
    std::optional<std::string> result;
    std::exception_ptr failure;
    // Does its work by reference to this function's locals, so onOwner must not run it after
    // returning. Errors are kept in failure and rethrown below, so they don't pass through the
    // owner's code.
    auto reconcile = [&] {
        try {
            auto current = settings.read();
            if (unicode::nfc(current) != unicode::nfc(*previousManual)) {
                // The user edited the text since it was read: theirs stays, and the terms it replaced
                // become the base of a later merge.
                options_.voiceStore->deferManualHotwordMerge(*previousManual);
                result.reset();
                return;
            }
            // The same terms in the same order leave the text untouched, which preserves the
            // user's own separators and spacing.
            if (options_.voiceStore->parseManualTerms(*previousManual) == *words) {
                result = previousManual;
                return;
            }
            std::string text;
            // Terms are joined by a full-width comma with none at either end: 北京 and 上海 give
            // "北京，上海". An empty list gives an empty text.
            for (size_t i = 0; i < words->size(); ++i) {
                if (i) text += "，";
                text += (*words)[i];
            }
            settings.write(text);
            result = text;
        } catch (...) {
            failure = std::current_exception();
        }
    };
    if (!settings.onOwner) reconcile();
    else if (!settings.onOwner(reconcile))
        throw std::runtime_error("the voice settings were not free to take the merged hotwords in time");
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace pinloom::sync
