// The ledger operations one cloud pass drives, named exactly as the pass calls them: the fetch cursor
// and its reset, fetched pages, flights of pending edits with their writes, and the receipts of
// committed writes. The sync manager reaches its ledger store through this so the pass can be run
// against a ledger that records or breaks its calls. All throw the ledger's errors.
#pragma once

#include "PinloomSync/cloud/CloudDictionaryTypes.h"
#include "PinloomSync/ledger/UserDictLedgerStore.h"
#include "PinloomSync/ledger/UserWordEdit.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pinloom::sync {

class LedgerCloudExchange {
public:
    virtual ~LedgerCloudExchange() = default;
    virtual void useAccount(const std::string& account) = 0;
    virtual bool needsLegacyCloudImport() = 0;
    virtual void importLegacyCloud(const UserDictSnapshot& snapshot) = 0;
    virtual std::optional<std::vector<uint8_t>> cursor() = 0;
    virtual void resetCursor(bool zoneDeleted) = 0;
    virtual void accept(const CloudDictionaryPage& page) = 0;
    virtual std::optional<UserDictFlight> inFlight() = 0;
    virtual bool hasUploadWork() = 0;
    virtual std::optional<UserDictFlight> beginUpload() = 0;
    virtual CloudDictionaryWrite write(const UserDictFlight& flight) = 0;
    virtual void finishUpload(const platform::Uuid& id, const std::optional<CloudDictionaryWrite>& write,
                              bool hasReceipt) = 0;
    virtual std::set<platform::Uuid> receiptsToRemove() = 0;
    virtual void didRemoveReceipts(const std::set<platform::Uuid>& ids) = 0;
    virtual bool needsMaintenance() = 0;
};

}  // namespace pinloom::sync
