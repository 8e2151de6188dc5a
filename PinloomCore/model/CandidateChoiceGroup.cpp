/*
 * Maps the choice groups and AI actions to their wire names and interface texts, and reads an
 * action back from its wire name. The switches cover each enumerator and have no default, so a
 * compiler that checks switches can point out a new one; the empty string after them is reached
 * only by a value outside the enum.
 */
#include "PinloomCore/model/CandidateChoiceGroup.h"

#include <string>

namespace pinloom {

// These names must equal the entries of choiceGroupCases in CandidateModelCoding.cpp, which is
// what decoding searches.
std::string_view caseName(CandidateChoiceGroup group) {
    switch (group) {
        case CandidateChoiceGroup::chinese: return "chinese";
        case CandidateChoiceGroup::auxiliary: return "auxiliary";
        case CandidateChoiceGroup::english: return "english";
        case CandidateChoiceGroup::emoji: return "emoji";
        case CandidateChoiceGroup::date: return "date";
        case CandidateChoiceGroup::time: return "time";
    }
    return "";
}

std::string_view title(CandidateChoiceGroup group) {
    switch (group) {
        case CandidateChoiceGroup::chinese: return "中文";
        case CandidateChoiceGroup::auxiliary: return "辅码";
        case CandidateChoiceGroup::english: return "英文";
        case CandidateChoiceGroup::emoji: return "表情";
        case CandidateChoiceGroup::date: return "日期";
        case CandidateChoiceGroup::time: return "时间";
    }
    return "";
}

std::string_view rawValue(CandidateAIAction action) {
    switch (action) {
        case CandidateAIAction::polish: return "润色";
        case CandidateAIAction::correct: return "订正";
        case CandidateAIAction::translate: return "翻译";
    }
    return "";
}

// Searches by comparing with rawValue, so both directions stay in step. "订正" gives `correct`, but
// the menu word "修正错别字" gives nothing.
std::optional<CandidateAIAction> candidateAIAction(std::string_view raw) {
    for (auto action : allCandidateAIActions)
        if (rawValue(action) == raw) return action;
    return std::nullopt;
}

std::string_view actionWord(CandidateAIAction action) {
    switch (action) {
        case CandidateAIAction::polish: return "润色";
        case CandidateAIAction::correct: return "修正错别字";
        case CandidateAIAction::translate: return "翻译";
    }
    return "";
}

// Uses the action word, so `correct` reads "AI 修正错别字".
std::string title(CandidateAIAction action) { return "AI " + std::string(actionWord(action)); }

std::string progressTitle(CandidateAIAction action) { return "正在" + std::string(actionWord(action)) + "…"; }

std::string_view unchangedMessage(CandidateAIAction action) {
    return action == CandidateAIAction::translate ? "译文与原文相同" : "无需修改";
}

}  // namespace pinloom
