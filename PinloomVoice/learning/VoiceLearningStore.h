// Owner of the learning ledger "voice_learning_ledger.json" and the three caches derived from it
// ("voice_corrections.json", "voice_suggestions.json", "voice_learned_hotwords.json"). Applies the
// queued learning events, carries out the settings window's edits, and after every change rewrites
// the ledger and the caches and tells other processes. Every operation that writes holds a lock that
// is both process-wide and a file lock in the shared directory, because the queue is drained from
// more than one process. Any thread.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomVoice/learning/VoiceLearningLedger.h"
#include "PinloomVoice/learning/VoiceLearningQueue.h"

namespace pinloom {

struct VoiceLearningProcessResult {
    int64_t processedEventCount = 0;
    VoiceLearningLedger ledger;
    bool operator==(const VoiceLearningProcessResult&) const = default;
};

struct VoiceLearnedHotwordsCache {
    std::optional<std::vector<std::string>> pinned;
    std::optional<std::vector<std::string>> deletedRules;
    std::vector<std::string> correctionTerms;
    std::vector<std::string> utteranceTerms;
    std::optional<std::vector<std::string>> deletedTerms;
    bool operator==(const VoiceLearnedHotwordsCache&) const = default;
};
void to_json(nlohmann::ordered_json& j, const VoiceLearnedHotwordsCache& cache);
void from_json(const nlohmann::json& j, VoiceLearnedHotwordsCache& cache);

// Why a ledger could not be read: the file is there but the read failed, or it is not a ledger.
class VoiceLearningStoreError : public std::runtime_error {
public:
    enum class Case { unreadable, undecodable };
    VoiceLearningStoreError(Case which, const std::string& message) : std::runtime_error(message), which_(which) {}
    Case which() const { return which_; }

private:
    Case which_;
};

class VoiceLearningStore {
public:
    static constexpr std::string_view didUpdateLedgerNotification = "mereloft.pinloom.darwin.voiceLearningLedgerDidUpdate";
    static constexpr std::string_view ledgerName = "voice_learning_ledger.json";
    static constexpr std::string_view lockName = ".voice_learning.lock";
    static constexpr size_t suggestionLimit = 1000;
    // Events applied per ledger write; well below the feedback history's limit.
    static constexpr size_t batchSize = 50;
    // How long a writer waits for another process's turn before it gives up and changes nothing.
    static constexpr double lockWaitSeconds = 10.0;

    explicit VoiceLearningStore(SharedStorageLocations locations);

    // The stored ledger; a missing file is the empty ledger. Throws VoiceLearningStoreError.
    VoiceLearningLedger readLedger() const;
    // readLedger, or the empty ledger on any error. Takes no lock.
    VoiceLearningLedger loadLedger() const;

    // Applies the queued events, then writes the ledger and the caches, and only then deletes the
    // event files it applied, so a process that dies midway leaves them for the next run (which
    // skips what the ledger already holds). A ledger that cannot be read is not written over.
    VoiceLearningProcessResult processQueue(bool postNotification);
    void writeCaches(const VoiceLearningLedger& ledger) const;

    // The settings window's edits; each returns the ledger as it stands afterwards.
    VoiceLearningLedger togglePinTerm(const std::string& text);
    VoiceLearningLedger deleteTerm(const std::string& text);
    VoiceLearningLedger togglePinRule(const std::string& wrongText);
    VoiceLearningLedger deleteRule(const std::string& wrongText);
    VoiceLearningLedger addManualRule(const std::string& wrongText, const std::string& correctedText);
    VoiceLearningLedger clearAll();

    const VoiceLearningQueue& queue() const { return queue_; }
    std::string ledgerURL() const;

private:
    class Lock;
    // The ledger to change under the lock: the stored one, the empty one for a missing file or (after
    // moving the damaged bytes aside) an undecodable one; none when the file could not be read.
    std::optional<VoiceLearningLedger> ledgerForChange() const;
    bool writeAtomically(const nlohmann::ordered_json& value, const std::string& path) const;
    void commit(VoiceLearningLedger& ledger, bool touch) const;

    SharedStorageLocations locations_;
    VoiceLearningQueue queue_;
};

}  // namespace pinloom
