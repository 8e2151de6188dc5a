// The personal dictionary's cloud store: the only component that talks to the record server. It
// proves that the signed-in account is still the one the caller syncs, creates and watches the
// dictionary's zone, pages through its changes and commits a prepared write atomically under an
// optimistic lock, saving a receipt with every commit. The sync manager owns one per process and
// calls it from one sync cycle at a time; any thread may call it, and its state is guarded by its
// own lock, never held while the server is asked.
#pragma once

#include "PinloomSync/cloud/CloudDictionaryTypes.h"
#include "PinloomSync/cloud/CloudService.h"
#include "platform/Clock.h"
#include "platform/Uuid.h"

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace pinloom {

// The task asking was cancelled.
class CloudCancelled : public std::runtime_error {
public:
    CloudCancelled() : std::runtime_error("the cloud step was cancelled") {}
};

// The seven operations the cloud pass drives. Every operation that takes an account first proves
// that it is still the signed-in one and fails with accountChanged when it is not. They throw
// CloudDictionaryError, ICloudWordSyncPaused, CloudCancelled, and the server's CloudServiceError
// or a JSON error passed on unchanged; ensureSubscribed never throws.
class CloudDictionaryDatabase {
public:
    virtual ~CloudDictionaryDatabase() = default;
    // The account key (Base64 of the SHA-256 of the user record name) of the signed-in user.
    virtual std::string currentAccount(std::stop_token stop = {}) = 0;
    virtual void ensureSubscribed(const std::string& account, std::stop_token stop = {}) = 0;
    // The dictionary's revision; none while the zone has no state record yet.
    virtual std::optional<std::vector<uint8_t>> revision(const std::string& account, std::stop_token stop = {}) = 0;
    virtual CloudDictionaryPage fetch(const std::optional<std::vector<uint8_t>>& after, const std::string& account,
                                      std::stop_token stop = {}) = 0;
    virtual bool hasReceipt(const platform::Uuid& write, const std::string& account, std::stop_token stop = {}) = 0;
    // Returns the new revision.
    virtual std::vector<uint8_t> commit(const CloudDictionaryWrite& write,
                                        const std::optional<std::vector<uint8_t>>& revision, const std::string& account,
                                        std::stop_token stop = {}) = 0;
    virtual void removeReceipts(const std::set<platform::Uuid>& writes, const std::string& account,
                                std::stop_token stop = {}) = 0;
};

class CloudKitDatabase final : public CloudDictionaryDatabase {
public:
    static constexpr std::string_view subscribedAccountKey = "pinloom.cloudkit.subscribedAccount.v3";
    static constexpr double accountProofSeconds = 30.0;
    static constexpr int pageSize = 400;

    // Loads the remembered subscription and starts watching the account-changed notice. `clock`
    // gives the uptime that the account proof is cached by.
    CloudKitDatabase(std::string containerID, std::shared_ptr<CloudService> service,
                     std::shared_ptr<platform::Clock> clock = platform::Clock::shared());
    ~CloudKitDatabase() override;
    CloudKitDatabase(const CloudKitDatabase&) = delete;
    CloudKitDatabase& operator=(const CloudKitDatabase&) = delete;

    std::string currentAccount(std::stop_token stop = {}) override;
    void ensureSubscribed(const std::string& account, std::stop_token stop = {}) override;
    std::optional<std::vector<uint8_t>> revision(const std::string& account, std::stop_token stop = {}) override;
    CloudDictionaryPage fetch(const std::optional<std::vector<uint8_t>>& after, const std::string& account,
                              std::stop_token stop = {}) override;
    bool hasReceipt(const platform::Uuid& write, const std::string& account, std::stop_token stop = {}) override;
    std::vector<uint8_t> commit(const CloudDictionaryWrite& write, const std::optional<std::vector<uint8_t>>& revision,
                                const std::string& account, std::stop_token stop = {}) override;
    void removeReceipts(const std::set<platform::Uuid>& writes, const std::string& account,
                        std::stop_token stop = {}) override;

    // What the account-changed notice does: forget the proven account.
    void accountDidChange();

    static CloudRecordID receiptID(const platform::Uuid& write);
    // True for serverRecordChanged, or a partial failure with at least one such item.
    static bool isConflict(const CloudServiceError& error);

    struct State;

private:
    void checks(std::stop_token stop) const;
    void cloudContainer() const;
    std::string accountKey(std::stop_token stop);
    void database(const std::string& account, std::stop_token stop);
    void subscribeIfNeeded(const std::string& account, std::stop_token stop);
    std::optional<CloudRecord> record(const CloudRecordID& id, std::stop_token stop);
    void forgetSubscription();

    std::string containerID_;
    std::shared_ptr<CloudService> service_;
    std::shared_ptr<platform::Clock> clock_;
    std::shared_ptr<State> state_;
    std::unique_ptr<class DarwinNotificationToken> accountObserver_;
};

}  // namespace pinloom
