// What the dictionary sync needs of voice learning: the voice learning store's cloud bookkeeping,
// the hotword catalog that follows the personal dictionary, and the manual hotword text of the voice
// settings. Voice learning fills these in; the sync manager only calls them, so this module does not
// depend on it. `NoVoiceLearning` stands for a process without voice learning: nothing to send,
// nothing accepted.
#pragma once

#include "PinloomCore/personal/SyncableUserWord.h"
#include "PinloomCore/personal/VoiceSyncRecord.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "platform/Uuid.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pinloom::sync {

struct VoiceUpload {
    platform::Uuid id;
    std::vector<VoiceSyncRecord> records;
    bool operator==(const VoiceUpload&) const = default;
};

// The voice learning store's side of a cloud pass. Operations are synchronous, serialised by the
// store itself, and throw its file errors.
class VoiceLearningLink {
public:
    struct AccountUse {
        bool firstUse = false;
        bool pending = false;
        std::optional<std::vector<std::string>> manualHotwords;
    };
    struct Accepted {
        int64_t count = 0;
        std::optional<std::vector<std::string>> manualHotwords;
    };

    virtual ~VoiceLearningLink() = default;
    virtual AccountUse useCloudAccount(const std::string& account,
                                       const std::optional<std::string>& manualHotwords) = 0;
    virtual void didPrepareVoicePull() = 0;
    virtual bool hasPendingVoiceChanges() = 0;
    virtual std::optional<VoiceUpload> interruptedVoiceUpload() = 0;
    virtual std::optional<VoiceUpload> beginVoiceUpload(int limit) = 0;
    virtual void resolveVoiceUpload(const platform::Uuid& id, bool committed) = 0;
    virtual Accepted acceptVoiceRecords(const std::vector<VoiceSyncRecord>& records, const std::string& account) = 0;
    virtual void requeueVoiceRecords() = 0;
    virtual std::set<platform::Uuid> voiceReceipts() = 0;
    virtual void removeVoiceReceipts(const std::set<platform::Uuid>& ids) = 0;
    virtual void deferManualHotwordMerge(const std::string& text) = 0;

    // The hotword catalog: whether a dictionary-derived voice cache is missing or stale, and the
    // rebuild of those caches when the dictionary's digest changed. Never throw.
    virtual bool needsRefresh(const SharedStorageLocations& locations) = 0;
    virtual void refreshIfChanged(const std::vector<SyncableUserWord>& records,
                                  const SharedStorageLocations& locations) = 0;
    // The terms of a manual hotword text, in order.
    virtual std::vector<std::string> parseManualTerms(const std::string& text) = 0;
};

inline constexpr const char* voiceLedgerDidUpdateNotification = "mereloft.pinloom.darwin.voiceLearningLedgerDidUpdate";

class NoVoiceLearning : public VoiceLearningLink {
public:
    AccountUse useCloudAccount(const std::string&, const std::optional<std::string>&) override { return {}; }
    void didPrepareVoicePull() override {}
    bool hasPendingVoiceChanges() override { return false; }
    std::optional<VoiceUpload> interruptedVoiceUpload() override { return std::nullopt; }
    std::optional<VoiceUpload> beginVoiceUpload(int) override { return std::nullopt; }
    void resolveVoiceUpload(const platform::Uuid&, bool) override {}
    Accepted acceptVoiceRecords(const std::vector<VoiceSyncRecord>&, const std::string&) override { return {}; }
    void requeueVoiceRecords() override {}
    std::set<platform::Uuid> voiceReceipts() override { return {}; }
    void removeVoiceReceipts(const std::set<platform::Uuid>&) override {}
    void deferManualHotwordMerge(const std::string&) override {}
    bool needsRefresh(const SharedStorageLocations&) override { return false; }
    void refreshIfChanged(const std::vector<SyncableUserWord>&, const SharedStorageLocations&) override {}
    std::vector<std::string> parseManualTerms(const std::string&) override { return {}; }
};

// Where the manual hotword text lives. `read` may run on any thread. `onOwner`, when given, runs its
// work on the thread that owns the voice settings and returns once it ran; it returns false when the
// work could not start within its time limit, and the work then never runs. The sync reads, compares
// and writes the text inside it, so a save of the settings there cannot come in between.
struct ManualHotwordSettings {
    std::function<std::string()> read;
    std::function<void(const std::string&)> write;
    std::function<bool(const std::function<void()>&)> onOwner;
};

}  // namespace pinloom::sync
