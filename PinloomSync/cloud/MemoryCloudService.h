// The record server kept in memory: what tests and the sync logic run against. One
// MemoryCloudServer holds every account's zones; each MemoryCloudService is one device signed in to
// it, so two services on one server are two devices of a user. A test can make any call of a device
// fail with any error, before or after the server applied it, delay it, or run code just before it.
// Deletions stay as tombstones for a retention window on the server's clock; a token older than a
// dropped tombstone answers changeTokenExpired.
#pragma once

#include "PinloomSync/cloud/CloudService.h"
#include "platform/Clock.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>

namespace pinloom {

enum class CloudCall {
    accountStatus,
    fetchUserRecordName,
    fetchRecords,
    fetchZone,
    saveZone,
    saveSubscription,
    recordZoneChanges,
    modifyRecords,
};

class MemoryCloudService;

class MemoryCloudServer {
public:
    static constexpr double defaultTombstoneRetention = 30 * 86400.0;

    explicit MemoryCloudServer(std::shared_ptr<platform::Clock> clock = platform::Clock::shared(),
                               double tombstoneRetentionSeconds = defaultTombstoneRetention);
    MemoryCloudServer(const MemoryCloudServer&) = delete;
    MemoryCloudServer& operator=(const MemoryCloudServer&) = delete;

    // What a user (byUser) or the service does to a zone outside the store's calls.
    void deleteZone(const std::string& userRecordName, const std::string& zoneName, bool byUser);
    void setZoneSupportsAtomicChanges(const std::string& userRecordName, const std::string& zoneName, bool atomic);
    // A record as stored, for tests that look behind the store (nullopt when absent or deleted).
    std::optional<CloudRecord> storedRecord(const std::string& userRecordName, const CloudRecordID& id) const;
    // Puts a record on the server as another program would, without any check.
    void putRecord(const std::string& userRecordName, CloudRecord record);
    std::vector<CloudZoneSubscription> subscriptions(const std::string& userRecordName) const;

private:
    friend class MemoryCloudService;
    struct Stored {
        CloudRecord record;
        int64_t sequence = 0;
        bool deleted = false;
        double deletedAt = 0;
    };
    struct Zone {
        int64_t incarnation = 0;
        bool atomic = true;
        int64_t horizon = 0;  // tombstones up to this sequence were dropped
        std::map<std::string, Stored> records;
        std::map<std::string, CloudZoneSubscription> subscriptions;
    };
    struct Account {
        std::map<std::string, Zone> zones;
        std::map<std::string, bool> deletedZones;  // zone name -> deleted by the user
    };

    Zone& zone(const std::string& account, const std::string& zoneName);  // throws zoneNotFound/userDeletedZone
    void dropOldTombstones(Zone& zone);
    int64_t nextSequence() { return ++sequence_; }

    std::shared_ptr<platform::Clock> clock_;
    double retention_;
    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    int64_t sequence_ = 0;
    std::set<MemoryCloudService*> devices_;
};

class MemoryCloudService final : public CloudService {
public:
    enum class Phase { before, afterApplying };

    // A device on `server`, signed in as `userRecordName` (none: signed out).
    MemoryCloudService(std::shared_ptr<MemoryCloudServer> server, std::optional<std::string> userRecordName);
    ~MemoryCloudService() override;

    // Signs in to another account (none: signs out) and posts the account-changed notice.
    void signIn(std::optional<std::string> userRecordName);
    void setEntitled(bool entitled);
    // Overrides the status the account gives (available while signed in, else noAccount).
    void setAccountStatus(std::optional<CloudAccountStatus> status);
    // The next `times` calls of `call` fail with `error`: before reaching the server, or after the
    // server applied them (a lost answer).
    void failNext(CloudCall call, CloudServiceError error, int times = 1, Phase phase = Phase::before);
    void setLatency(CloudCall call, std::chrono::milliseconds latency);
    // Runs `hook` at the start of every call of `call` (empty to remove).
    void setHook(CloudCall call, std::function<void()> hook);
    int callCount(CloudCall call) const;

    bool hasEntitlement(const std::string& containerID) override;
    CloudAccountStatus accountStatus() override;
    std::string fetchUserRecordName() override;
    std::vector<std::pair<CloudRecordID, CloudRecordResult>> fetchRecords(
        const std::vector<CloudRecordID>& ids) override;
    CloudZone fetchZone(const std::string& zoneName) override;
    void saveZone(const CloudZone& zone) override;
    void saveSubscription(const CloudZoneSubscription& subscription) override;
    CloudZoneChanges recordZoneChanges(const std::string& zoneName, const std::optional<CloudChangeToken>& since,
                                       int resultsLimit) override;
    CloudModifyResult modifyRecords(const std::vector<CloudRecord>& saving, const std::vector<CloudRecordID>& deleting,
                                    CloudSavePolicy policy, bool atomically) override;
    void setPushHandler(std::function<void(const CloudPush&)> handler) override;

private:
    friend class MemoryCloudServer;
    struct Fault {
        CloudServiceError error;
        int times;
        Phase phase;
    };
    // Counts the call, runs its hook and latency and raises a `before` fault; returns the account.
    std::string enter(CloudCall call, bool needsAccount = true);
    void leave(CloudCall call);
    CloudModifyResult applyModify(const std::string& account, const std::vector<CloudRecord>& saving,
                                  const std::vector<CloudRecordID>& deleting, CloudSavePolicy policy, bool atomically,
                                  std::vector<std::function<void()>>& pushes);

    std::shared_ptr<MemoryCloudServer> server_;
    mutable std::mutex mutex_;
    std::optional<std::string> user_;
    bool entitled_ = true;
    std::optional<CloudAccountStatus> status_;
    std::map<CloudCall, std::vector<Fault>> faults_;
    std::map<CloudCall, std::chrono::milliseconds> latency_;
    std::map<CloudCall, std::function<void()>> hooks_;
    std::map<CloudCall, int> calls_;
    std::function<void(const CloudPush&)> pushHandler_;
};

}  // namespace pinloom
