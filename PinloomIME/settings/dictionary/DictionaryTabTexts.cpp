/*
 * Builds the tab's labels, count lines and button states from their arguments alone, keeping no
 * state between calls.
 */
#include "PinloomIME/settings/dictionary/DictionaryTabTexts.h"

#include "platform/Unicode.h"

namespace pinloom::settings {

namespace {

// The member pointer picks which count to show, so words and pairs share one rule for unknown
// counts.
std::string countOrEllipsis(const std::optional<DictionaryCounts>& counts, int64_t DictionaryCounts::*field) {
    return counts ? std::to_string((*counts).*field) : std::string("…");
}

}  // namespace

std::string autoCollectLabel() {
    return "复制即自动收录中文词（2–" + std::to_string(ClipboardWordParser::maximumHanziLength) + " 字）";
}

std::string batchHint() {
    return "每行一个中文词（最多 " + std::to_string(ClipboardWordParser::maximumHanziLength) +
           " 字）、表情或英数字短语。";
}

std::string clipboardPreviewText(const ParsedUserWordDraft& draft) {
    return "当前剪贴板：「" + draft.text + "」→ " + draft.displayReading();
}

std::string wordListTitle(const std::optional<DictionaryCounts>& counts) {
    return "本机词条（" + countOrEllipsis(counts, &DictionaryCounts::words) + "）";
}

std::string syncCountsLine(const std::optional<DictionaryCounts>& counts) {
    return "已收录 " + countOrEllipsis(counts, &DictionaryCounts::words) + " 条个人词 · " +
           countOrEllipsis(counts, &DictionaryCounts::bigrams) + " 条常用搭配";
}

SyncSummaryState syncSummaryState(bool iCloudSyncEnabled, bool isSyncing) {
    SyncSummaryState state;
    state.symbol = iCloudSyncEnabled ? "icloud.and.arrow.up.fill" : "text.book.closed";
    state.showsSetUpSync = !iCloudSyncEnabled;
    // A running sync wins over the switch: with both true the title is "更新中…" and the button is
    // disabled.
    state.syncButtonTitle = isSyncing ? "更新中…" : iCloudSyncEnabled ? "立即同步" : "刷新词库";
    state.syncButtonEnabled = !isSyncing;
    return state;
}

bool canAddWord(std::string_view newWordText) { return !unicode::trimmed(newWordText).empty(); }

// Conversion is tried first, so text that both parsers accept gets a code. Of the literal entry
// only its presence matters. The empty string clears the reading field, while nullopt leaves it
// alone, so the two results must not be merged.
std::optional<std::string> suggestedReading(std::string_view newWordText) {
    const std::string text = unicode::trimmed(newWordText);
    if (auto converted = ClipboardWordParser::convertHanziToPinloom(text)) return converted->pinloom;
    if (ClipboardWordParser::literalEntry(text)) return std::string();
    return std::nullopt;
}

}  // namespace pinloom::settings
