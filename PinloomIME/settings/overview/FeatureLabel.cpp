/*
 * Maps a feature kind to fixed texts and a tile colour, and builds the overview's status texts
 * from plain arguments. No state is kept between calls, so each result follows from the arguments
 * and the constants it reads. QtFeaturesOverviewTab calls these functions again on a refresh and
 * puts the results into its widgets.
 */
#include "PinloomIME/settings/overview/FeatureLabel.h"

#include "PinloomIME/controller/AppLanguageMemoryStore.h"
#include "PinloomIME/settings/learning/VoiceLearningTabTexts.h"
#include "PinloomIME/settings/model/MacUserDictViewModel.h"

namespace pinloom::settings {

std::string_view symbolName(FeatureKind kind) {
    switch (kind) {
        case FeatureKind::sync: return "icloud.fill";
        case FeatureKind::learning: return "text.bubble.fill";
        case FeatureKind::voice: return "waveform";
        case FeatureKind::language: return "macwindow";
    }
    // Reached only by a value outside the four enumerators; the result is then an empty view.
    return {};
}

FeatureTint tint(FeatureKind kind) {
    switch (kind) {
        case FeatureKind::sync: return FeatureTint::blue;
        case FeatureKind::learning: return FeatureTint::purple;
        case FeatureKind::voice: return FeatureTint::pink;
        case FeatureKind::language: return FeatureTint::indigo;
    }
    return FeatureTint::blue;
}

std::string_view title(FeatureKind kind) {
    switch (kind) {
        case FeatureKind::sync: return "云端词库同步";
        case FeatureKind::learning: return "语音学习与常用搭配";
        case FeatureKind::voice: return "实时语音与 AI 编辑";
        case FeatureKind::language: return "按应用记忆中英文";
    }
    return {};
}

std::string_view defaultDetail(FeatureKind kind) {
    switch (kind) {
        case FeatureKind::sync: return "在 iPhone、iPad 和 Mac 间同步词条、常用搭配、语音热词和纠偏规则。";
        case FeatureKind::learning: return learningtab::summaryDefault;
        case FeatureKind::voice: return overviewtab::voiceDetail;
        case FeatureKind::language: return overviewtab::languageDetail;
    }
    return {};
}

std::string learningSummaryText(const std::optional<DictionaryCounts>& counts, const VoiceLearningLedger& ledger) {
    // Unknown counts read as 0 pairs, so the summary can be built before the dictionary's counts
    // are there.
    const int64_t pairs = counts ? counts->bigrams : 0;
    int64_t hotwords = 0;
    // A pinned term counts even with 0 observations. An unpinned one needs at least one
    // observation and the voiceCorrection source, so 5 observations from another source add
    // nothing.
    for (const auto& term : ledger.visibleTerms())
        if (!term.isDeleted &&
            (term.isPinned || (term.observations > 0 && term.source == VoiceLearnedTerm::Source::voiceCorrection)))
            ++hotwords;
    int64_t rules = 0;
    for (const auto& rule : ledger.visibleCorrections())
        if (rule.isPinned && !rule.isDeleted) ++rules;
    return MacUserDictViewModel::learningSummaryText(pairs, hotwords, rules);
}

RememberedAppsLabel rememberedAppsLabel(size_t entries) {
    if (entries == 0) return {"如何记住应用的语言", std::nullopt};
    return {"已记忆的应用", "已记住 " + std::to_string(entries) + " 个应用"};
}

std::string rememberedAppsHint() {
    return "在任意应用中按 Shift 切换中/英文后会自动记住（最多记住 " +
           std::to_string(AppLanguageMemoryStore::maximumEntries) + " 个应用）；终端与代码编辑器首次默认英文。";
}

std::string_view languageBadge(bool isEnglish) { return isEnglish ? "英" : "中"; }

SyncRowButton syncRowButton(bool iCloudSyncEnabled, bool isSyncing) {
    // The default value is a hidden, disabled button with an empty title, whatever isSyncing says.
    if (!iCloudSyncEnabled) return {};
    return {true, isSyncing ? "同步中…" : "立即同步", !isSyncing};
}

std::string derivedApplicationName(std::string_view bundleIdentifier) {
    // Trailing dots are cut first: "com.example.Editor." still gives "Editor", while "..." leaves
    // nothing and comes back unchanged.
    std::string_view rest = bundleIdentifier;
    while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    if (rest.empty()) return std::string(bundleIdentifier);
    // Without a dot, as in "Editor", the whole remainder is the name.
    const size_t dot = rest.rfind('.');
    return std::string(dot == std::string_view::npos ? rest : rest.substr(dot + 1));
}

}  // namespace pinloom::settings
