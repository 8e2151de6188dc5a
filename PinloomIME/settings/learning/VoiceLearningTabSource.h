// What the voice learning tab reads from and writes to the settings window's view model, as one
// small interface, and the tab's edits over it. Every edit goes through the runtime's learning store,
// which returns the ledger as it stands afterwards; the tab publishes that ledger and asks for a sync.
// Main thread only.
#pragma once

#include "PinloomIME/settings/dictionary/DictionaryBrowser.h"
#include "PinloomIME/settings/learning/VoiceLearningTabTexts.h"
#include "PinloomVoice/learning/VoiceLearningStore.h"
#include "platform/MainLoop.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace pinloom::settings {

class VoiceLearningTabSource {
public:
    virtual ~VoiceLearningTabSource() = default;

    virtual platform::MainLoop& loop() = 0;
    virtual const VoiceLearningLedger& voiceLearningLedger() const = 0;
    virtual void setVoiceLearningLedger(VoiceLearningLedger ledger) = 0;
    virtual void scheduleSyncIfEnabled() = 0;
    virtual VoiceLearningStore& voiceLearningStore() = 0;
    virtual const DictionaryOverview& dictionary() const = 0;
    // The summary under the tab's title.
    virtual std::string learningSummaryText(int64_t pairs, int64_t terms, int64_t rules) const = 0;

    // Applies the queued learning events, then reads the ledger and the voice settings again.
    virtual void processQueueAndReload() = 0;
    // The model's actions; they report failures in its status line and refresh the dictionary.
    virtual void promoteLearnedTerm(const VoiceLearnedTerm& term) = 0;
    virtual void deleteBigram(const SyncableUserWord& pair) = 0;
    virtual void clearBigrams() = 0;

    // Called by the source after the ledger or the dictionary changed.
    std::function<void()> changed;
};

// The root view's state that the tab keeps across tab switches.
struct VoiceLearningTabState {
    std::string newRuleWrong;
    std::string newRuleRight;
    bool showClearLearningConfirm = false;
    bool showClearBigramsConfirm = false;
    // Texts the personal dictionary holds; absent until loaded and again once the tab is left.
    std::optional<std::set<std::string>> knownWords;
};

// The tab's edits: each calls the store, publishes the ledger it returns and asks for a sync.
namespace learningedits {

// Empties both fields, then hands the untrimmed texts to the store, which checks them again.
void submitManualRule(VoiceLearningTabSource& source, VoiceLearningTabState& state);
using RuleOperation = VoiceLearningLedger (VoiceLearningStore::*)(const std::string&);
void editRule(VoiceLearningTabSource& source, const VoiceCorrectionRule& rule, RuleOperation operation);
void editTerm(VoiceLearningTabSource& source, const VoiceLearnedTerm& term, RuleOperation operation);
void clearVoiceLearning(VoiceLearningTabSource& source);

}  // namespace learningedits

// A question with a cancel and a destructive answer.
struct Confirmation {
    std::string title;
    std::string message;
    std::string cancelTitle;
    std::string destructiveTitle;
    bool operator==(const Confirmation&) const = default;
};

class ConfirmationPresenter {
public:
    virtual ~ConfirmationPresenter() = default;
    // Shows the question and returns at once; `answered(true)` when the destructive answer was chosen.
    virtual void present(const Confirmation& confirmation, std::function<void(bool)> answered) = 0;
};

}  // namespace pinloom::settings
