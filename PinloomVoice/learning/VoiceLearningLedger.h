// Everything voice learning has learned: terms and correction rules by their texts, the last
// feedback applied per review, and the synchronisation state. Stored whole as
// "voice_learning_ledger.json" by the learning store; the settings window shows its derived lists.
// A plain value; the store changes it under its lock.
#pragma once
#include "PinloomVoice/feedback/VoiceLearningRecords.h"
#include "PinloomVoice/learning/VoiceSyncState.h"
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pinloom {

struct VoiceLearningLedger {
    std::map<std::string, VoiceLearnedTerm> terms;  // by text
    std::map<std::string, VoiceCorrectionRule> corrections;  // by wrong text
    int64_t totalUtterancesProcessed = 0;
    double updatedAt = 0;
    std::optional<std::map<platform::Uuid, VoiceFeedback>> feedback;
    VoiceSyncState sync;

    static constexpr size_t feedbackHistoryLimit = 100;
    static constexpr size_t manualHotwordLimit = 1000;

    // A ledger with these contents and a fresh sync state, prepared for synchronisation.
    static VoiceLearningLedger make(std::map<std::string, VoiceLearnedTerm> terms = {},
                                    std::map<std::string, VoiceCorrectionRule> corrections = {},
                                    int64_t totalUtterancesProcessed = 0, double updatedAt = 0);

    // Derived, ordered views; computed afresh on every call.
    std::vector<VoiceCorrectionRule> activeCorrectionRules() const;
    std::vector<VoiceCorrectionRule> visibleCorrections() const;
    std::vector<VoiceLearnedTerm> visibleTerms() const;
    struct Hotwords {
        std::vector<std::string> correctionTerms;
        std::vector<std::string> utteranceTerms;
        bool operator==(const Hotwords&) const = default;
    };
    Hotwords prioritizedHotwords() const;

    // Undoes what the stored version of this review taught and teaches what the new one says.
    // Texts enter the ledger in canonical composed form, so two spellings of one text share a record.
    void apply(const VoiceFeedback& feedback);
    // Stores the record under its key and marks it for upload; a grown count travels as a delta.
    void put(VoiceLearnedTerm term);
    void put(VoiceCorrectionRule rule);
    // Forgets all learning as of `time`; older feedback is skipped from then on.
    void clearLearning(double time);

    // Stamps every stored term, then every rule, for synchronisation.
    void prepareSync();
    // The record that travels under `key` ("clear", "t:…", "r:…", or a manual key); none when absent.
    std::optional<VoiceSyncRecord> record(const std::string& key) const;

    // The synchronised manual hotwords: the texts of the manual records that hold a place, by place
    // and then text, at most 1000.
    std::vector<std::string> manualHotwords() const;
    // Makes the manual records describe `terms` (a list without repeats): every text whose place
    // changed gets a record with its new place (none when removed), stamped `now` once the ledger
    // belongs to an account and 0 before, and is marked for upload. Measured against the deferred
    // base when one is kept, which is then dropped.
    void replaceManualHotwords(const std::vector<std::string>& terms, double now);
    // Merges one record from the cloud; true when the ledger's content changed. A term, rule or
    // clear from before the last clear is ignored; a clear (or an item) from after it first clears
    // all learning. A key whose merged state the cloud does not hold yet is marked for upload, so
    // the other devices see the merge too; one the cloud already holds leaves the upload list.
    bool receive(const VoiceSyncRecord& remote);

    bool operator==(const VoiceLearningLedger&) const = default;
};

// Keys "terms", "corrections", "totalUtterancesProcessed", "updatedAt", "feedback" (only when
// present; an array alternating review id and feedback) and "sync". A ledger without "sync" is
// prepared for synchronisation as it is read. Decoding throws nlohmann::json::exception.
void to_json(nlohmann::ordered_json& j, const VoiceLearningLedger& ledger);
void from_json(const nlohmann::json& j, VoiceLearningLedger& ledger);

}  // namespace pinloom
