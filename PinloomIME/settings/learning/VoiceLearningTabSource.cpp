/*
 * Turns the learning tab's edits into single store calls. Each one passes the returned ledger to
 * publish(), which sets it on the source before asking for a sync, so the sync is requested with
 * the new ledger in place.
 */
#include "PinloomIME/settings/learning/VoiceLearningTabSource.h"

namespace pinloom::settings::learningedits {
namespace {

void publish(VoiceLearningTabSource& source, VoiceLearningLedger ledger) {
    source.setVoiceLearningLedger(std::move(ledger));
    source.scheduleSyncIfEnabled();
}

}  // namespace

void submitManualRule(VoiceLearningTabSource& source, VoiceLearningTabState& state) {
    const std::string wrong = std::move(state.newRuleWrong);
    const std::string right = std::move(state.newRuleRight);
    // A moved-from string has an unspecified value, so the clear() calls are what empties the
    // fields, and they do so before publishing.
    state.newRuleWrong.clear();
    state.newRuleRight.clear();
    publish(source, source.voiceLearningStore().addManualRule(wrong, right));
}

void editRule(VoiceLearningTabSource& source, const VoiceCorrectionRule& rule, RuleOperation operation) {
    publish(source, (source.voiceLearningStore().*operation)(rule.wrongText));
}

void editTerm(VoiceLearningTabSource& source, const VoiceLearnedTerm& term, RuleOperation operation) {
    publish(source, (source.voiceLearningStore().*operation)(term.text));
}

void clearVoiceLearning(VoiceLearningTabSource& source) { publish(source, source.voiceLearningStore().clearAll()); }

}  // namespace pinloom::settings::learningedits
