// Helpers of the sync manager tests: a device (its shared folder, ledger and manager) and a cloud
// database whose steps a test can script.
#pragma once

#include "PinloomCore/personal/DeltaLog.h"
#include "PinloomCore/personal/UserDictDeltaEvent.h"
#include "PinloomSync/cloud/CloudKitDatabase.h"
#include "PinloomSync/manager/CloudKitSyncManager.h"
#include "platform/tests/TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace pinloom::sync_test {

using sync::CloudKitSyncManager;

// A database whose every operation runs `onCall` first (which may throw or block) and then answers
// as an empty zone of one account.
class ScriptedDatabase : public CloudDictionaryDatabase {
public:
    std::function<void(const std::string& operation)> onCall;
    std::atomic<int> accountCalls{0};

    std::string currentAccount(std::stop_token) override {
        ++accountCalls;
        call("currentAccount");
        return "account-A";
    }
    void ensureSubscribed(const std::string&, std::stop_token) override {}
    std::optional<std::vector<uint8_t>> revision(const std::string&, std::stop_token) override {
        call("revision");
        return std::nullopt;
    }
    CloudDictionaryPage fetch(const std::optional<std::vector<uint8_t>>&, const std::string&,
                              std::stop_token) override {
        call("fetch");
        return {};
    }
    bool hasReceipt(const platform::Uuid&, const std::string&, std::stop_token) override {
        call("hasReceipt");
        return false;
    }
    std::vector<uint8_t> commit(const CloudDictionaryWrite&, const std::optional<std::vector<uint8_t>>&,
                                const std::string&, std::stop_token) override {
        call("commit");
        return {1};
    }
    void removeReceipts(const std::set<platform::Uuid>&, const std::string&, std::stop_token) override {
        call("removeReceipts");
    }

private:
    void call(const std::string& operation) {
        if (onCall) onCall(operation);
    }
};

// A gate a test opens once; waiters block until then (at most the test patience).
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, testing::kPatience, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// One device: its own shared folder, ledger and manager, on a cloud database of its own over `service`.
struct SyncDevice {
    testing::TempDir folder;
    std::shared_ptr<CloudService> service;
    std::shared_ptr<CloudKitDatabase> database;
    std::shared_ptr<UserDictLedgerStore> ledger;
    std::unique_ptr<CloudKitSyncManager> manager;

    // `ledger` may be a store that breaks on purpose; by default a plain one on the folder.
    explicit SyncDevice(std::shared_ptr<CloudService> cloudService,
                        std::function<std::shared_ptr<UserDictLedgerStore>(const std::string&)> makeLedger = {})
        : service(std::move(cloudService)) {
        SharedStorageLocations locations(folder.str());
        database = std::make_shared<CloudKitDatabase>("iCloud.mereloft.pinloom", service);
        ledger = makeLedger ? makeLedger(locations.ledgerURL())
                            : std::make_shared<UserDictLedgerStore>(locations.ledgerURL());
        CloudKitSyncManager::Options options(locations);
        options.ledgerStore = ledger;
        options.database = database;
        options.notificationName = std::string(PinloomSharedIdentifiers::userDictUpdatedNotification);
        options.cloudSyncAllowed = [] { return true; };
        manager = std::make_unique<CloudKitSyncManager>(std::move(options));
    }
    SharedStorageLocations locations() const { return SharedStorageLocations(folder.str()); }
    sync::SyncCycleReport cycle(bool allowOffline = false) { return manager->synchronizeNow(true, allowOffline); }
    // The live records the personal word file was last built from, by key.
    std::map<std::string, SyncableUserWord> compiledWords() const {
        std::map<std::string, SyncableUserWord> live;
        if (auto cache = manager->compiled())
            for (const auto& [key, record] : cache->regularWords)
                if (record.isActive()) live.emplace(key, record);
        return live;
    }
};

inline void queueCommit(const SharedStorageLocations& locations, const std::string& pinyin, const std::string& text,
                        uint32_t count, double at) {
    DeltaLog(locations.deltaLogURL())
        .append(UserDictDeltaEvent(UserDictDeltaEvent::Kind::commit, pinyin, text, count, at));
}

}  // namespace pinloom::sync_test
