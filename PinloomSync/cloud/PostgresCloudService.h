// The record server on PostgreSQL, reached through libpq. Every row carries the database role that
// owns it and row-level security lets a login see and change only its own rows; the account is that
// role plus the configured account name. The tables are created on first use. A save takes the
// zone's row lock, checks every touched record's change tag and applies everything in one
// transaction; change tokens come from one sequence; deletions stay as tombstones for the
// retention window, after which a token from before them answers changeTokenExpired. Subscription
// notices travel as LISTEN/NOTIFY. Every statement that carries a value passes it as a parameter.
#pragma once

#include "PinloomSync/cloud/CloudAccountSettings.h"
#include "PinloomSync/cloud/CloudService.h"

#include <functional>
#include <memory>
#include <string>

namespace pinloom {

struct PostgresCloudOptions {
    double tombstoneRetentionSeconds = 30 * 86400.0;
    int connectTimeoutSeconds = 5;
    int statementTimeoutMilliseconds = 15000;
    // The settings in force; read again before every call.
    std::function<CloudAccountSettings()> settings = CloudAccountSettings::read;
    // Post the account-changed notice when the standard settings change the account.
    bool watchSettings = true;
};

class PostgresCloudService final : public CloudService {
public:
    explicit PostgresCloudService(PostgresCloudOptions options = {});
    ~PostgresCloudService() override;
    PostgresCloudService(const PostgresCloudService&) = delete;
    PostgresCloudService& operator=(const PostgresCloudService&) = delete;

    // Creates the tables, sequence and policies on the server of `connectionString` when they are
    // missing, owned by `ownerRole` when one is given (the login must be a member of it), so that no
    // user's login owns them. Throws CloudServiceError.
    static void prepareSchema(const std::string& connectionString, const std::string& ownerRole = {});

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

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pinloom
