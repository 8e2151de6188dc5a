/*
 * Plays the record server in memory: one server object holds the accounts, and each service object
 * acts as a device signed in to one of them. An operation passes through enter, which counts it
 * and applies planned hooks, delays and faults, then works on the zones under the server's lock,
 * and ends in leave, which can still report a failure after the work was done. Saves and deletions
 * draw a rising sequence number that serves as change tag and as position in the zone's history.
 * The server's lock may be held while a device's lock is taken, never the reverse.
 */
#include "PinloomSync/cloud/MemoryCloudService.h"

#include "PinloomCore/storage/DarwinNotification.h"

#include <algorithm>
#include <thread>

namespace pinloom {

namespace {

CloudServiceError error(CloudErrorCode code, std::string message) { return {code, std::move(message)}; }

}  // namespace

MemoryCloudServer::MemoryCloudServer(std::shared_ptr<platform::Clock> clock, double tombstoneRetentionSeconds)
    : clock_(std::move(clock)), retention_(tombstoneRetentionSeconds) {}

// The caller must hold the server's lock, also for as long as it uses the reference. A missing
// zone throws, and the mark left by deleteZone decides whether the error is userDeletedZone or
// zoneNotFound.
MemoryCloudServer::Zone& MemoryCloudServer::zone(const std::string& account, const std::string& zoneName) {
    auto& a = accounts_[account];
    auto it = a.zones.find(zoneName);
    if (it != a.zones.end()) return it->second;
    auto deleted = a.deletedZones.find(zoneName);
    if (deleted != a.deletedZones.end() && deleted->second)
        throw error(CloudErrorCode::userDeletedZone, "the user deleted the zone");
    throw error(CloudErrorCode::zoneNotFound, "no such zone");
}

// Forgets deletions older than the retention time. The horizon rises to the highest sequence
// dropped, because a reader behind it could no longer learn of that deletion. If the tombstone
// with sequence 7 goes, a token at 5 expires while one at 7 still holds. The caller must hold the
// server's lock.
void MemoryCloudServer::dropOldTombstones(Zone& z) {
    double cutoff = clock_->wallSeconds() - retention_;
    for (auto it = z.records.begin(); it != z.records.end();) {
        if (it->second.deleted && it->second.deletedAt <= cutoff) {
            z.horizon = std::max(z.horizon, it->second.sequence);
            it = z.records.erase(it);
        } else {
            ++it;
        }
    }
}

// The zone goes with its records and subscriptions. The mark stays behind, so later calls can tell
// a deletion by the user from a plain missing zone, until saveZone creates the zone again.
void MemoryCloudServer::deleteZone(const std::string& user, const std::string& zoneName, bool byUser) {
    std::lock_guard lock(mutex_);
    auto& a = accounts_[user];
    a.zones.erase(zoneName);
    a.deletedZones[zoneName] = byUser;
}

void MemoryCloudServer::setZoneSupportsAtomicChanges(const std::string& user, const std::string& zoneName,
                                                     bool atomic) {
    std::lock_guard lock(mutex_);
    zone(user, zoneName).atomic = atomic;
}

// Unlike zone(), this returns none for an unknown account or zone. A tombstone counts as absent
// too.
std::optional<CloudRecord> MemoryCloudServer::storedRecord(const std::string& user, const CloudRecordID& id) const {
    std::lock_guard lock(mutex_);
    auto a = accounts_.find(user);
    if (a == accounts_.end()) return std::nullopt;
    auto z = a->second.zones.find(id.zoneName);
    if (z == a->second.zones.end()) return std::nullopt;
    auto r = z->second.records.find(id.recordName);
    if (r == z->second.records.end() || r->second.deleted) return std::nullopt;
    return r->second.record;
}

// Stores without comparing change tags and without raising a notice. The record still gets a new
// sequence and tag, so the next change fetch reports it and a save based on the old tag conflicts.
// The zone must exist.
void MemoryCloudServer::putRecord(const std::string& user, CloudRecord record) {
    std::lock_guard lock(mutex_);
    auto& z = zone(user, record.recordID.zoneName);
    int64_t sequence = nextSequence();
    record.changeTag = std::to_string(sequence);
    auto name = record.recordID.recordName;
    // Replacing the whole entry also clears a tombstone under this name.
    z.records[name] = Stored{std::move(record), sequence, false, 0};
}

std::vector<CloudZoneSubscription> MemoryCloudServer::subscriptions(const std::string& user) const {
    std::lock_guard lock(mutex_);
    std::vector<CloudZoneSubscription> out;
    auto a = accounts_.find(user);
    if (a == accounts_.end()) return out;
    for (const auto& [name, z] : a->second.zones)
        for (const auto& [id, s] : z.subscriptions) out.push_back(s);
    return out;
}

MemoryCloudService::MemoryCloudService(std::shared_ptr<MemoryCloudServer> server, std::optional<std::string> user)
    : server_(std::move(server)), user_(std::move(user)) {
    // The server keeps a plain pointer to each device for its notices, so the device is registered
    // here and must leave the set in the destructor, under the same lock.
    std::lock_guard lock(server_->mutex_);
    server_->devices_.insert(this);
}

MemoryCloudService::~MemoryCloudService() {
    std::lock_guard lock(server_->mutex_);
    server_->devices_.erase(this);
}

void MemoryCloudService::signIn(std::optional<std::string> user) {
    {
        std::lock_guard lock(mutex_);
        user_ = std::move(user);
    }
    // Posted after the lock is released, so an observer may call back into this service without
    // blocking on it.
    DarwinNotificationBridge::post(kCloudAccountChangedNotification);
}

void MemoryCloudService::setEntitled(bool entitled) {
    std::lock_guard lock(mutex_);
    entitled_ = entitled;
}

void MemoryCloudService::setAccountStatus(std::optional<CloudAccountStatus> status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

// Faults queue up per operation and are served from the front. Each hits as many calls as `times`
// says, and at least one, since the number is tested after it is lowered.
void MemoryCloudService::failNext(CloudCall call, CloudServiceError e, int times, Phase phase) {
    std::lock_guard lock(mutex_);
    faults_[call].push_back(Fault{std::move(e), times, phase});
}

void MemoryCloudService::setLatency(CloudCall call, std::chrono::milliseconds latency) {
    std::lock_guard lock(mutex_);
    latency_[call] = latency;
}

// The hook runs at the start of each such call, on the calling thread and with no lock held. An
// empty function removes it.
void MemoryCloudService::setHook(CloudCall call, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[call] = std::move(hook);
}

// Counts attempts: a call that ends in a fault or without an account is included.
int MemoryCloudService::callCount(CloudCall call) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}

// Everything the call needs is copied under the lock, then hook, delay and fault run without it,
// so a hook may use this service or another device. The order is fixed: the hook runs and the
// delay passes even when a fault follows, and a planned fault comes before the missing-account
// error.
std::string MemoryCloudService::enter(CloudCall call, bool needsAccount) {
    std::function<void()> hook;
    std::chrono::milliseconds latency{0};
    std::optional<CloudServiceError> fault;
    std::optional<std::string> user;
    {
        std::lock_guard lock(mutex_);
        ++calls_[call];
        if (auto it = hooks_.find(call); it != hooks_.end()) hook = it->second;
        if (auto it = latency_.find(call); it != latency_.end()) latency = it->second;
        auto& list = faults_[call];
        // Only the front of the queue is looked at. An afterApplying fault there holds back a
        // `before` fault queued behind it until leave has used it up.
        if (!list.empty() && list.front().phase == Phase::before) {
            fault = list.front().error;
            if (--list.front().times <= 0) list.erase(list.begin());
        }
        // Taken before the hook runs: when the hook signs in someone else, this call still acts
        // for the earlier user.
        user = user_;
    }
    if (hook) hook();
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
    if (fault) throw *fault;
    if (needsAccount && !user) throw error(CloudErrorCode::notAuthenticated, "no account is signed in");
    return user.value_or("");
}

// Throws once the work is done, so the caller sees an error although the server has applied the
// change, as with a lost answer. If the operation itself throws, leave is not reached and the
// fault waits for the next call.
void MemoryCloudService::leave(CloudCall call) {
    std::optional<CloudServiceError> fault;
    {
        std::lock_guard lock(mutex_);
        auto& list = faults_[call];
        if (!list.empty() && list.front().phase == Phase::afterApplying) {
            fault = list.front().error;
            if (--list.front().times <= 0) list.erase(list.begin());
        }
    }
    if (fault) throw *fault;
}

// Does not pass through enter, so it is neither counted nor open to faults, hooks or delays.
bool MemoryCloudService::hasEntitlement(const std::string&) {
    std::lock_guard lock(mutex_);
    return entitled_;
}

CloudAccountStatus MemoryCloudService::accountStatus() {
    auto user = enter(CloudCall::accountStatus, false);
    leave(CloudCall::accountStatus);
    // The account is read again here, so a sign-in made by the hook already shows. A status set by
    // setAccountStatus wins over the account.
    std::lock_guard lock(mutex_);
    if (status_) return *status_;
    return user_ ? CloudAccountStatus::available : CloudAccountStatus::noAccount;
}

std::string MemoryCloudService::fetchUserRecordName() {
    auto user = enter(CloudCall::fetchUserRecordName);
    leave(CloudCall::fetchUserRecordName);
    return user;
}

std::vector<std::pair<CloudRecordID, CloudRecordResult>> MemoryCloudService::fetchRecords(
    const std::vector<CloudRecordID>& ids) {
    auto user = enter(CloudCall::fetchRecords);
    std::vector<std::pair<CloudRecordID, CloudRecordResult>> out;
    {
        std::lock_guard lock(server_->mutex_);
        for (const auto& id : ids) {
            // A missing zone fails the whole call, while a missing record only fails its own
            // entry.
            auto& z = server_->zone(user, id.zoneName);
            auto it = z.records.find(id.recordName);
            if (it == z.records.end() || it->second.deleted)
                out.emplace_back(id, error(CloudErrorCode::unknownItem, "no such record"));
            else out.emplace_back(id, it->second.record);
        }
    }
    leave(CloudCall::fetchRecords);
    return out;
}

CloudZone MemoryCloudService::fetchZone(const std::string& zoneName) {
    auto user = enter(CloudCall::fetchZone);
    CloudZone zone;
    {
        std::lock_guard lock(server_->mutex_);
        zone = CloudZone{zoneName, server_->zone(user, zoneName).atomic};
    }
    leave(CloudCall::fetchZone);
    return zone;
}

void MemoryCloudService::saveZone(const CloudZone& zone) {
    auto user = enter(CloudCall::saveZone);
    {
        std::lock_guard lock(server_->mutex_);
        auto& a = server_->accounts_[user];
        // An existing zone keeps its records and its atomic setting, whatever the argument says.
        if (!a.zones.count(zone.zoneName)) {
            MemoryCloudServer::Zone z;
            // A zone created again after a deletion draws a new incarnation, by which
            // recordZoneChanges recognises tokens from its former life.
            z.incarnation = server_->nextSequence();
            z.atomic = zone.supportsAtomicChanges;
            a.zones.emplace(zone.zoneName, std::move(z));
            a.deletedZones.erase(zone.zoneName);
        }
    }
    leave(CloudCall::saveZone);
}

void MemoryCloudService::saveSubscription(const CloudZoneSubscription& subscription) {
    auto user = enter(CloudCall::saveSubscription);
    {
        std::lock_guard lock(server_->mutex_);
        // Saving under an identifier already in use replaces that subscription. The zone must
        // exist.
        server_->zone(user, subscription.zoneName).subscriptions[subscription.subscriptionID] = subscription;
    }
    leave(CloudCall::saveSubscription);
}

CloudZoneChanges MemoryCloudService::recordZoneChanges(const std::string& zoneName,
                                                       const std::optional<CloudChangeToken>& since, int resultsLimit) {
    auto user = enter(CloudCall::recordZoneChanges);
    CloudZoneChanges changes;
    {
        std::lock_guard lock(server_->mutex_);
        auto& z = server_->zone(user, zoneName);
        // Must come before the pointers are collected, since erasing would leave them dangling,
        // and before the horizon is compared with the token.
        server_->dropOldTombstones(z);
        int64_t after = 0;
        if (since) {
            // A token from another life of the zone, or from before the horizon, may have missed
            // deletions that are no longer recorded, so the caller is told that it has expired.
            if (since->incarnation != z.incarnation || since->sequence < z.horizon)
                throw error(CloudErrorCode::changeTokenExpired, "the change token has expired");
            after = since->sequence;
        }
        std::vector<const MemoryCloudServer::Stored*> changed;
        // A record has one entry with its latest sequence, so several saves since the token show
        // up as one change.
        for (const auto& [name, stored] : z.records)
            if (stored.sequence > after) changed.push_back(&stored);
        std::sort(changed.begin(), changed.end(), [](auto* a, auto* b) { return a->sequence < b->sequence; });
        // A limit below 1 counts as 1. With 401 changes and a limit of 400, the page keeps the 400
        // oldest and sets moreComing.
        size_t limit = static_cast<size_t>(std::max(resultsLimit, 1));
        changes.moreComing = changed.size() > limit;
        if (changes.moreComing) changed.resize(limit);
        int64_t last = std::max(after, z.horizon);
        for (auto* stored : changed) {
            if (stored->deleted) changes.deletions.push_back(stored->record.recordID);
            else changes.modifications.emplace_back(stored->record.recordID, stored->record);
            last = std::max(last, stored->sequence);
        }
        changes.token = CloudChangeToken{z.incarnation, last};
    }
    leave(CloudCall::recordZoneChanges);
    return changes;
}

// Works in two passes under one lock: first it judges all items without changing a record, then it
// applies them. Notices are only collected in `pushes`, because a handler that called the server
// while the lock is held would block.
CloudModifyResult MemoryCloudService::applyModify(const std::string& user, const std::vector<CloudRecord>& saving,
                                                  const std::vector<CloudRecordID>& deleting, CloudSavePolicy policy,
                                                  bool atomically, std::vector<std::function<void()>>& pushes) {
    std::lock_guard lock(server_->mutex_);
    CloudModifyResult result;
    // Every touched zone must exist, and atomic changes need a zone that offers them.
    for (const auto& r : saving) {
        auto& z = server_->zone(user, r.recordID.zoneName);
        if (atomically && !z.atomic) throw error(CloudErrorCode::invalidArguments, "the zone has no atomic changes");
    }
    for (const auto& id : deleting) server_->zone(user, id.zoneName);

    auto live = [&](const CloudRecordID& id) -> const MemoryCloudServer::Stored* {
        auto& z = server_->zone(user, id.zoneName);
        auto it = z.records.find(id.recordName);
        return it == z.records.end() || it->second.deleted ? nullptr : &it->second;
    };
    auto saveError = [&](const CloudRecord& r) -> std::optional<CloudServiceError> {
        if (policy != CloudSavePolicy::ifServerRecordUnchanged) return std::nullopt;
        const auto* server = live(r.recordID);
        // A record the server holds needs the same tag, and one it does not hold needs an empty
        // tag. A save with tag "12" for a record deleted meanwhile is therefore a conflict and
        // does not bring it back.
        if (server ? server->record.changeTag != r.changeTag : !r.changeTag.empty())
            return error(CloudErrorCode::serverRecordChanged, "the server record changed");
        return std::nullopt;
    };
    std::vector<std::optional<CloudServiceError>> saveErrors, deleteErrors;
    bool failed = false;
    // Every item is judged even after a failure, which keeps the error lists parallel to the input
    // for the index loops below.
    for (const auto& r : saving) failed |= (saveErrors.emplace_back(saveError(r))).has_value();
    for (const auto& id : deleting) {
        auto e = live(id) ? std::nullopt : std::optional(error(CloudErrorCode::unknownItem, "no such record"));
        failed |= deleteErrors.emplace_back(std::move(e)).has_value();
    }
    // Returns before a sequence is drawn or a record touched. If the second of two saves is stale,
    // it reports serverRecordChanged and the first batchRequestFailed.
    if (atomically && failed) {
        for (size_t i = 0; i < saving.size(); ++i)
            result.saveResults.emplace_back(
                saving[i].recordID, saveErrors[i].value_or(error(CloudErrorCode::batchRequestFailed, "batch failed")));
        for (size_t i = 0; i < deleting.size(); ++i)
            result.deleteResults.emplace_back(
                deleting[i], deleteErrors[i].value_or(error(CloudErrorCode::batchRequestFailed, "batch failed")));
        return result;
    }
    std::set<std::string> notifiedZones;
    double now = server_->clock_->wallSeconds();
    for (const auto& id : deleting) server_->dropOldTombstones(server_->zone(user, id.zoneName));
    for (size_t i = 0; i < saving.size(); ++i) {
        // Reached only in a call that is not atomic: the failed item is reported and the others
        // still go ahead.
        if (saveErrors[i]) {
            result.saveResults.emplace_back(saving[i].recordID, *saveErrors[i]);
            continue;
        }
        auto& z = server_->zone(user, saving[i].recordID.zoneName);
        CloudRecord saved = saving[i];
        int64_t sequence = server_->nextSequence();
        saved.changeTag = std::to_string(sequence);
        z.records[saved.recordID.recordName] = MemoryCloudServer::Stored{saved, sequence, false, 0};
        for (const auto& [id, s] : z.subscriptions)
            if (s.recordType == saved.recordType) notifiedZones.insert(saved.recordID.zoneName);
        // The result carries the new change tag, which the caller needs for its next save of this
        // record.
        result.saveResults.emplace_back(saved.recordID, std::move(saved));
    }
    for (size_t i = 0; i < deleting.size(); ++i) {
        if (!deleteErrors[i]) {
            // The entry stays as a tombstone with its identifier, so change fetches can report the
            // deletion. The new sequence puts it after tokens handed out earlier, and the fields
            // are dropped.
            auto& stored = server_->zone(user, deleting[i].zoneName).records[deleting[i].recordName];
            stored.deleted = true;
            stored.deletedAt = now;
            stored.sequence = server_->nextSequence();
            stored.record.fields.clear();
        }
        result.deleteResults.emplace_back(deleting[i], deleteErrors[i]);
    }
    // A set of zones, so saving many records in one call raises one notice per subscription and
    // device. Deletions alone raise none.
    for (const auto& zoneName : notifiedZones) {
        for (const auto& [id, s] : server_->zone(user, zoneName).subscriptions) {
            CloudPush push{id, zoneName};
            for (auto* device : server_->devices_) {
                // Takes the device's lock inside the server's. Code that holds a device's lock
                // must not ask for the server's, or the two could wait for each other. The device
                // cannot vanish meanwhile, as its destructor needs the server's lock.
                std::lock_guard deviceLock(device->mutex_);
                if (device->user_ == user && device->pushHandler_)
                    pushes.push_back([handler = device->pushHandler_, push] { handler(push); });
            }
        }
    }
    return result;
}

CloudModifyResult MemoryCloudService::modifyRecords(const std::vector<CloudRecord>& saving,
                                                    const std::vector<CloudRecordID>& deleting, CloudSavePolicy policy,
                                                    bool atomically) {
    auto user = enter(CloudCall::modifyRecords);
    std::vector<std::function<void()>> pushes;
    auto result = applyModify(user, saving, deleting, policy, atomically, pushes);
    // Runs with both locks released, on the thread of the caller. Notices go out before leave, so
    // they arrive even when a planned fault then reports the commit as failed.
    for (auto& push : pushes) push();
    leave(CloudCall::modifyRecords);
    return result;
}

// Takes effect for later saves; with an empty handler applyModify queues nothing for this device.
void MemoryCloudService::setPushHandler(std::function<void(const CloudPush&)> handler) {
    std::lock_guard lock(mutex_);
    pushHandler_ = std::move(handler);
}

}  // namespace pinloom
