/*
 * Works out labels, tones and visibility flags from the learning ledger, the dictionary counts and
 * the loaded words. Its functions return values and keep no state, so a caller has to ask again
 * after its inputs change.
 */
#include "PinloomIME/settings/learning/VoiceLearningTabTexts.h"

#include "PinloomVoice/review/VoiceReviewRecords.h"
#include "platform/Unicode.h"

namespace pinloom::settings {

RuleRowTexts ruleRowTexts(const VoiceCorrectionRule& rule) {
    RuleRowTexts texts;
    texts.wrongText = rule.wrongText;
    texts.correctedText = rule.correctedText;
    // A rule that is pinned but deleted takes the orange branch, while the toggle texts below
    // follow isPinned alone. An unpinned rule with 2 confirmations reads "建议启用" and "×2"; with 1
    // it reads "待确认".
    if (rule.isPinned && !rule.isDeleted) {
        texts.status = "已启用";
        texts.statusTone = LabelTone::green;
    } else {
        texts.status = rule.confirmations >= 2 ? "建议启用" : "待确认";
        texts.statusTone = LabelTone::orange;
    }
    texts.count = "×" + std::to_string(rule.confirmations);
    texts.toggleTitle = rule.isPinned ? "暂停" : "启用";
    texts.toggleHelp = rule.isPinned ? "暂停自动替换" : "启用自动替换";
    return texts;
}

TermRowTexts termRowTexts(const VoiceLearnedTerm& term, const std::optional<std::set<std::string>>& knownWords) {
    using Source = VoiceLearnedTerm::Source;
    TermRowTexts texts;
    texts.text = term.text;
    const bool fromCorrection = term.source == Source::voiceCorrection;
    texts.source = fromCorrection ? "改错学习" : "语音提取";
    texts.sourceTone = fromCorrection ? LabelTone::blue : LabelTone::secondary;
    texts.reading = term.pinloomPinyin;
    // Pinning makes a term hot whatever its source. Without a pin, a correction term needs one
    // observation, while an extracted term stays "观察中" even at "×9". Deletion overrides both.
    const bool hot = !term.isDeleted && (term.isPinned || (fromCorrection && term.observations > 0));
    texts.status = hot ? "已进热词" : "观察中";
    texts.statusTone = hot ? LabelTone::green : LabelTone::orange;
    texts.count = "×" + std::to_string(term.observations);
    // Without the dictionary's words loaded nobody can tell whether the term is already there.
    texts.showsPromote = term.pinloomPinyin.has_value() && knownWords.has_value() && !knownWords->contains(term.text);
    texts.pinSymbol = term.isPinned ? "pin.fill" : "pin";
    texts.pinHelp = term.isPinned ? "取消置顶" : "置顶为高优热词";
    return texts;
}

bool canAddManualRule(std::string_view wrongText, std::string_view rightText) {
    const std::string wrong = unicode::trimmed(wrongText);
    const std::string right = unicode::trimmed(rightText);
    // Comparing after trimming refuses a pair that differs only in surrounding space.
    return wrong != right && VoiceFix::isWord(wrong) && VoiceFix::isWord(right);
}

VoiceLearningSections voiceLearningSections(const VoiceLearningLedger& ledger,
                                            const std::optional<DictionaryCounts>& counts) {
    const auto rules = ledger.visibleCorrections();
    const auto terms = ledger.visibleTerms();
    VoiceLearningSections sections;
    sections.showsRules = !rules.empty();
    sections.showsTerms = !terms.empty();
    if (sections.showsTerms) sections.termsTitle = "个人语音热词（" + std::to_string(terms.size()) + " 条）";
    sections.showsHint = terms.empty() && rules.empty();
    sections.showsPairs = counts.has_value() && counts->bigrams >= 1;
    if (sections.showsPairs) sections.pairsTitle = "常用搭配（" + std::to_string(counts->bigrams) + " 条）";
    // Clearing stays possible with both lists empty as long as processed utterances are counted,
    // since that total is learning data too.
    sections.clearEnabled = !rules.empty() || !terms.empty() || ledger.totalUtterancesProcessed != 0;
    return sections;
}

}  // namespace pinloom::settings
