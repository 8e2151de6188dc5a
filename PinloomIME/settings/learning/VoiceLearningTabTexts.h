// What the voice learning tab shows, worked out from the learning ledger and the dictionary counts
// without Qt: which boxes are on screen, the texts and colours of each rule and hotword row, and when
// a correction rule typed by hand may be added. Plain functions; any thread.
#pragma once

#include "PinloomSync/ledger/SettingsDictionary.h"
#include "PinloomVoice/learning/VoiceLearningLedger.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pinloom::settings {

namespace learningtab {

// A misrecognition that sounds like the scheme's name.
inline constexpr std::string_view wrongPlaceholder = "误识别词（如：蓝书码）";
inline constexpr std::string_view rightPlaceholder = "正确词（如：岚枢码）";
inline constexpr std::string_view addButton = "添加并启用";
inline constexpr std::string_view syncNote =
    "开启 云端词库同步后，热词和纠偏规则会跨设备同步，包括确认次数、置顶和删除操作。";
inline constexpr std::string_view rulesTitle = "语音纠偏规则（仅手动启用后自动替换）";
inline constexpr std::string_view emptyHint = "听写时按 Tab 校对，符合条件的词默认勾选「记为热词」，可在这里管理。";
inline constexpr std::string_view refreshButton = "刷新学习记录";
inline constexpr std::string_view clearButton = "清空语音学习记录";
inline constexpr std::string_view clearPairsButton = "清空个人搭配";
inline constexpr std::string_view deleteHelp = "删除并停止学习这条记录";
inline constexpr std::string_view promoteButton = "收录到双拼词库";
inline constexpr std::string_view cancel = "取消";
inline constexpr std::string_view confirmClear = "清空";
inline constexpr std::string_view clearLearningTitle = "确认清空语音学习记录？";
inline constexpr std::string_view clearLearningMessage =
    "清空学到的热词和纠偏规则。开启 云端词库同步后，其他设备也会清空这些记录。手动填写的额外热词和个人词库会保留。";
inline constexpr std::string_view clearPairsTitle = "确认清空个人上下文搭配？";
inline constexpr std::string_view clearPairsMessage = "清空后，开启同步的设备也会删除这些搭配。手动添加的词条会保留。";
inline constexpr std::string_view summaryDefault = "校对最近听写，管理语音热词、纠偏规则与常用搭配。";

}  // namespace learningtab

// The colour a label is drawn in.
enum class LabelTone { secondary, green, orange, blue };

struct RuleRowTexts {
    std::string wrongText;
    std::string correctedText;
    std::string status;
    LabelTone statusTone = LabelTone::orange;
    std::string count;  // "×" and the confirmations
    std::string toggleTitle;  // "暂停" / "启用"
    std::string toggleHelp;
    bool operator==(const RuleRowTexts&) const = default;
};

struct TermRowTexts {
    std::string text;
    std::string source;
    LabelTone sourceTone = LabelTone::secondary;
    std::optional<std::string> reading;
    std::string status;
    LabelTone statusTone = LabelTone::orange;
    std::string count;  // "×" and the observations
    bool showsPromote = false;
    std::string pinSymbol;  // "pin.fill" / "pin"
    std::string pinHelp;
    bool operator==(const TermRowTexts&) const = default;
};

RuleRowTexts ruleRowTexts(const VoiceCorrectionRule& rule);
// `knownWords`: the texts the personal dictionary holds, absent until they are loaded.
TermRowTexts termRowTexts(const VoiceLearnedTerm& term, const std::optional<std::set<std::string>>& knownWords);

// The trimmed texts differ and both are words of a correction rule.
bool canAddManualRule(std::string_view wrongText, std::string_view rightText);

// Which boxes are on screen for one ledger and the dictionary counts.
struct VoiceLearningSections {
    bool showsRules = false;
    bool showsTerms = false;
    std::string termsTitle;
    bool showsHint = false;
    bool showsPairs = false;
    std::string pairsTitle;
    bool clearEnabled = false;
    bool operator==(const VoiceLearningSections&) const = default;
};
VoiceLearningSections voiceLearningSections(const VoiceLearningLedger& ledger,
                                            const std::optional<DictionaryCounts>& counts);

}  // namespace pinloom::settings
