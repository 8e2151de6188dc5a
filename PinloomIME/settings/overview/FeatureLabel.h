// The features overview's rows as plain values: the kind of a feature row (its icon tile and title),
// its label (kind, description, status), and the texts the rows show that are worked out from the
// view model: the learning summary, the remembered applications' title, count, hint and badges,
// and the iCloud row's sync button. Plain functions; any thread.
#pragma once

#include "PinloomSync/ledger/SettingsDictionary.h"
#include "PinloomVoice/learning/VoiceLearningLedger.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom::settings {

enum class FeatureKind { sync, learning, voice, language };

// The tile's colours.
enum class FeatureTint { blue, purple, pink, indigo };

// The system symbol of the kind's tile ("icloud.fill", "text.bubble.fill", "waveform", "macwindow").
std::string_view symbolName(FeatureKind kind);
FeatureTint tint(FeatureKind kind);
std::string_view title(FeatureKind kind);
// The description shown when a label gives none: the sync row's, and the learning page's summary.
std::string_view defaultDetail(FeatureKind kind);

struct FeatureLabel {
    FeatureKind kind = FeatureKind::sync;
    std::optional<std::string> detail;
    std::optional<std::string> status;
    bool operator==(const FeatureLabel&) const = default;

    std::string_view title() const { return settings::title(kind); }
    // The given description, else the kind's default.
    std::string description() const { return detail ? *detail : std::string(defaultDetail(kind)); }
};

namespace overviewtab {

inline constexpr std::string_view learningDetail = "校对最近听写，管理语音热词、纠偏规则和常用搭配。";
inline constexpr std::string_view voiceDetail = "设置实时听写与 AI 润色、修正共用的 Gemini API Key。";
inline constexpr std::string_view languageDetail = "按 Shift 切换中英文，下次回到这个应用时沿用上次的选择。";
inline constexpr std::string_view clearAppsButton = "清空已记忆应用";
inline constexpr std::string_view syncSwitchTitle = "云端词库同步";
inline constexpr int tileSize = 32;
inline constexpr int rememberedAppsIndent = 44;

}  // namespace overviewtab

// The learning row's status: the personal word pairs (none while the counts are not known), the
// hotwords that count (not deleted, and pinned or confirmed by a correction) and the pinned rules
// that are not deleted.
std::string learningSummaryText(const std::optional<DictionaryCounts>& counts, const VoiceLearningLedger& ledger);

// The remembered applications' group label: "已记忆的应用" with the count text, or "如何记住应用的语言"
// and no count while none is remembered.
struct RememberedAppsLabel {
    std::string title;
    std::optional<std::string> count;  // "已记住 N 个应用"
    bool operator==(const RememberedAppsLabel&) const = default;
};
RememberedAppsLabel rememberedAppsLabel(size_t entries);
// The hint shown while no application is remembered, with the store's limit.
std::string rememberedAppsHint();
// "英" or "中".
std::string_view languageBadge(bool isEnglish);

// The iCloud row's sync button: only while sync is on; "同步中…" and disabled while a sync runs.
struct SyncRowButton {
    bool shown = false;
    std::string title;
    bool enabled = false;
    bool operator==(const SyncRowButton&) const = default;
};
SyncRowButton syncRowButton(bool iCloudSyncEnabled, bool isSyncing);

// The name of an application that the system cannot name: the last non-empty part of its
// identifier ("com.example.Editor" → "Editor"), or the identifier itself when it has none.
std::string derivedApplicationName(std::string_view bundleIdentifier);

}  // namespace pinloom::settings
