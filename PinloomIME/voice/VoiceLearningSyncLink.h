// What the dictionary sync reaches of voice learning in the input method: the learning store's
// cloud bookkeeping on the shared folder, the hotword caches that follow the personal dictionary,
// and the manual hotword text of the voice settings. The runtime makes one per sync manager. Any
// thread; the store serialises its own changes.
#pragma once

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomSync/sync/VoiceLearningLink.h"
#include "PinloomVoice/learning/VoiceLearningStore.h"

#include <memory>
#include <string>

namespace pinloom {

namespace platform {
class MainLoop;
class UserDefaults;
}  // namespace platform

class VoiceLearningSyncLink final : public sync::VoiceLearningLink {
public:
    // `resourceDirectory` holds the system dictionary that tells common words from rare ones in the
    // hotword caches; empty means none.
    explicit VoiceLearningSyncLink(SharedStorageLocations locations, std::string resourceDirectory = {});

    AccountUse useCloudAccount(const std::string& account, const std::optional<std::string>& manualHotwords) override;
    void didPrepareVoicePull() override;
    // False, with a log line, when the ledger cannot be read: the cycle reports that itself.
    bool hasPendingVoiceChanges() override;
    std::optional<sync::VoiceUpload> interruptedVoiceUpload() override;
    std::optional<sync::VoiceUpload> beginVoiceUpload(int limit) override;
    void resolveVoiceUpload(const platform::Uuid& id, bool committed) override;
    Accepted acceptVoiceRecords(const std::vector<VoiceSyncRecord>& records, const std::string& account) override;
    void requeueVoiceRecords() override;
    std::set<platform::Uuid> voiceReceipts() override;
    void removeVoiceReceipts(const std::set<platform::Uuid>& ids) override;
    void deferManualHotwordMerge(const std::string& text) override;
    bool needsRefresh(const SharedStorageLocations& locations) override;
    void refreshIfChanged(const std::vector<SyncableUserWord>& records,
                          const SharedStorageLocations& locations) override;
    std::vector<std::string> parseManualTerms(const std::string& text) override;

    const VoiceLearningStore& store() const { return store_; }

    // The manual hotword text of the voice settings of `appGroupID` (in `defaults` when given).
    // Writing saves the settings and announces them, so every process reloads; a write that fails
    // is logged and leaves the settings as they were. With an `owner` loop (the one the settings
    // window saves the settings on) the sync's reconciling runs there, waiting at most
    // `ownerWaitSeconds` for the loop to take it.
    static constexpr double ownerWaitSeconds = 10;
    static sync::ManualHotwordSettings manualHotwordSettings(std::string appGroupID,
                                                             std::shared_ptr<platform::UserDefaults> defaults = nullptr,
                                                             platform::MainLoop* owner = nullptr,
                                                             double waitSeconds = ownerWaitSeconds);

private:
    VoiceLearningStore store_;
    std::string resourceDirectory_;
};

}  // namespace pinloom
