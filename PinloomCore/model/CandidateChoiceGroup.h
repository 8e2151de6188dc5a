// The filter groups the candidate bar can be switched into, and the AI editing entries that share the
// bar with ordinary candidates.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pinloom {

enum class CandidateChoiceGroup { chinese, auxiliary, english, emoji, date, time };

// Every group in declaration order.
inline constexpr std::array<CandidateChoiceGroup, 6> allCandidateChoiceGroups = {
    CandidateChoiceGroup::chinese, CandidateChoiceGroup::auxiliary, CandidateChoiceGroup::english,
    CandidateChoiceGroup::emoji,   CandidateChoiceGroup::date,      CandidateChoiceGroup::time,
};

// The case name, which is also the group's key in the wire form.
std::string_view caseName(CandidateChoiceGroup group);
// "中文", "辅码", "英文", "表情", "日期", "时间".
std::string_view title(CandidateChoiceGroup group);

enum class CandidateAIAction { polish, correct, translate };

inline constexpr std::array<CandidateAIAction, 3> allCandidateAIActions = {
    CandidateAIAction::polish, CandidateAIAction::correct, CandidateAIAction::translate};

// "润色", "订正", "翻译": the wire form.
std::string_view rawValue(CandidateAIAction action);
// Exactly one of the three raw strings, else nothing.
std::optional<CandidateAIAction> candidateAIAction(std::string_view raw);
// The word the menu and the progress line use; for `correct` it is "修正错别字", not the raw value.
std::string_view actionWord(CandidateAIAction action);
// "AI " followed by the action word.
std::string title(CandidateAIAction action);
// "正在" + action word + "…".
std::string progressTitle(CandidateAIAction action);
// What the toast says when the edit changed nothing.
std::string_view unchangedMessage(CandidateAIAction action);

}  // namespace pinloom
