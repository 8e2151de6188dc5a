// The record server under the personal dictionary's cloud store: accounts, zones, records with change
// tags, change tokens, atomic saves and zone subscriptions. CloudKitDatabase is its only caller; it
// has two implementations, an in-memory server for tests and PostgreSQL for users.
// Implementations are thread-safe: any thread may call any operation, and calls block until the
// server answered or their time limit ran out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pinloom {

// The server's error numbers; the store maps some of them to its own errors.
enum class CloudErrorCode : int {
    internalError = 1,
    partialFailure = 2,
    networkUnavailable = 3,
    networkFailure = 4,
    serviceUnavailable = 6,
    notAuthenticated = 9,
    unknownItem = 11,
    invalidArguments = 12,
    serverRecordChanged = 14,
    changeTokenExpired = 21,
    batchRequestFailed = 22,
    zoneNotFound = 26,
    userDeletedZone = 28,
};

struct CloudRecordID {
    std::string recordName;
    std::string zoneName;
    bool operator==(const CloudRecordID&) const = default;
    auto operator<=>(const CloudRecordID&) const = default;
};

// One item's failure inside a partial failure.
struct CloudItemError {
    CloudRecordID id;
    CloudErrorCode code = CloudErrorCode::internalError;
    std::string message;
};

class CloudServiceError : public std::runtime_error {
public:
    CloudServiceError(CloudErrorCode code, std::string message, std::vector<CloudItemError> partialErrors = {});
    CloudErrorCode code() const noexcept { return code_; }
    // The per-item errors of a partial failure.
    const std::vector<CloudItemError>& partialErrorsByItemID() const { return partialErrors_; }

private:
    CloudErrorCode code_;
    std::vector<CloudItemError> partialErrors_;
};

// A field value: String, Int(64), Double or Bytes.
using CloudFieldValue = std::variant<std::string, int64_t, double, std::vector<uint8_t>>;

struct CloudRecord {
    std::string recordType;
    CloudRecordID recordID;
    std::map<std::string, CloudFieldValue> fields;  // an absent field is a removed one
    // Given by the server on every save; empty for a record the server has not seen.
    std::string changeTag;
    bool operator==(const CloudRecord&) const = default;

    const CloudFieldValue* field(std::string_view name) const;
    void set(std::string name, CloudFieldValue value) { fields[std::move(name)] = std::move(value); }
    void remove(const std::string& name) { fields.erase(name); }

    // The record's identity and change tag (no fields) as opaque bytes, and back; nullopt for bytes
    // that are not such an archive.
    std::vector<uint8_t> encodeSystemFields() const;
    static std::optional<CloudRecord> fromSystemFields(const std::vector<uint8_t>& archive);
};

// A position in a zone's history of changes. Opaque to callers; archived as bytes.
struct CloudChangeToken {
    int64_t incarnation = 0;  // which life of the zone the token belongs to
    int64_t sequence = 0;  // every change up to this one has been handed out
    bool operator==(const CloudChangeToken&) const = default;

    std::vector<uint8_t> archive() const;
    static std::optional<CloudChangeToken> unarchive(const std::vector<uint8_t>& bytes);
};

enum class CloudAccountStatus { couldNotDetermine = 0, available = 1, restricted = 2, noAccount = 3 };

struct CloudZone {
    std::string zoneName;
    bool supportsAtomicChanges = true;
    bool operator==(const CloudZone&) const = default;
};

struct CloudZoneSubscription {
    std::string subscriptionID;
    std::string zoneName;
    std::string recordType;  // saves of this type raise the notice
    bool operator==(const CloudZoneSubscription&) const = default;
};

// One result per requested identifier: the record or its own error (unknownItem when missing).
using CloudRecordResult = std::variant<CloudRecord, CloudServiceError>;

struct CloudZoneChanges {
    std::vector<std::pair<CloudRecordID, CloudRecordResult>> modifications;  // in change order
    std::vector<CloudRecordID> deletions;
    CloudChangeToken token;  // ends this page
    bool moreComing = false;
};

enum class CloudSavePolicy { ifServerRecordUnchanged, allKeys };

struct CloudModifyResult {
    std::vector<std::pair<CloudRecordID, CloudRecordResult>> saveResults;
    // Per deletion: nothing when deleted, else its error.
    std::vector<std::pair<CloudRecordID, std::optional<CloudServiceError>>> deleteResults;
};

// A silent notice that a subscribed zone changed.
struct CloudPush {
    std::string subscriptionID;
    std::string zoneName;
    bool operator==(const CloudPush&) const = default;
};

class CloudService {
public:
    virtual ~CloudService() = default;

    // Whether this installation may use the container at all (a configured server).
    virtual bool hasEntitlement(const std::string& containerID) = 0;
    virtual CloudAccountStatus accountStatus() = 0;
    // The signed-in user's record name; throws CloudServiceError when it cannot be read.
    virtual std::string fetchUserRecordName() = 0;
    // Results in the order of `ids`.
    virtual std::vector<std::pair<CloudRecordID, CloudRecordResult>> fetchRecords(
        const std::vector<CloudRecordID>& ids) = 0;
    virtual CloudZone fetchZone(const std::string& zoneName) = 0;
    // Creates the zone when it does not exist; an existing zone is kept as it is.
    virtual void saveZone(const CloudZone& zone) = 0;
    virtual void saveSubscription(const CloudZoneSubscription& subscription) = 0;
    // The changes after `since` (from the zone's start without one), at most `resultsLimit` records.
    virtual CloudZoneChanges recordZoneChanges(const std::string& zoneName,
                                               const std::optional<CloudChangeToken>& since, int resultsLimit) = 0;
    // Saves and deletes. With ifServerRecordUnchanged a save must carry the server's change tag
    // (or none when the server has no such record), else that record fails with
    // serverRecordChanged. Atomic: all or nothing; on any failure nothing is applied, the failing
    // items carry their error and the others batchRequestFailed.
    virtual CloudModifyResult modifyRecords(const std::vector<CloudRecord>& saving,
                                            const std::vector<CloudRecordID>& deleting, CloudSavePolicy policy,
                                            bool atomically) = 0;

    // Called with every notice of the signed-in account's subscriptions, on a thread of the service;
    // an empty handler stops delivery.
    virtual void setPushHandler(std::function<void(const CloudPush&)> handler) = 0;
};

// Name of the notice posted when the signed-in cloud account may have changed.
inline constexpr std::string_view kCloudAccountChangedNotification = "mereloft.pinloom.darwin.cloudAccountDidChange";

}  // namespace pinloom
