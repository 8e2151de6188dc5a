// What the personal dictionary tab shows, worked out from the view model's fields without Qt: the
// fixed labels, the counts in the sync summary and the word list titles, the state of the sync
// summary's buttons, the clipboard preview line, whether a word may be added, and the reading
// suggested for the word being typed. Plain functions; any thread.
#pragma once

#include "PinloomCore/personal/ClipboardWordParser.h"
#include "PinloomSync/ledger/SettingsDictionary.h"

#include <optional>
#include <string>
#include <string_view>

namespace pinloom::settings {

namespace dictionarytab {

inline constexpr std::string_view quickAddTitle = "快速添加与剪贴板收录（快捷键 Ctrl+Alt+V）";
inline constexpr std::string_view wordPlaceholder = "中文词、表情或常用短语";
inline constexpr std::string_view readingPlaceholder = "岚枢码双拼（自动生成）";
inline constexpr std::string_view fillFromClipboardButton = "填入剪贴板";
inline constexpr std::string_view addButton = "添加";
inline constexpr std::string_view quickAddButton = "一键收录";
inline constexpr std::string_view batchTitle = "批量粘贴导入 / 恢复旧词库";
inline constexpr std::string_view restoreButton = "恢复旧版本机词库…";
inline constexpr std::string_view pasteButton = "从剪贴板粘贴";
inline constexpr std::string_view importButton = "批量导入";
inline constexpr std::string_view setUpSyncButton = "设置同步";
inline constexpr int readingFieldWidth = 150;
inline constexpr int batchEditorHeight = 84;

}  // namespace dictionarytab

// "复制即自动收录中文词（2–10 字）".
std::string autoCollectLabel();
// "每行一个中文词（最多 10 字）、表情或英数字短语。".
std::string batchHint();
// "当前剪贴板：「" + text + "」→ " + the displayed reading.
std::string clipboardPreviewText(const ParsedUserWordDraft& draft);
// "本机词条（N）", with "…" while the counts are not known.
std::string wordListTitle(const std::optional<DictionaryCounts>& counts);
// "已收录 N 条个人词 · M 条常用搭配", with "…" for each number while the counts are not known.
std::string syncCountsLine(const std::optional<DictionaryCounts>& counts);

// The sync summary's symbol and buttons for the sync switch and a running sync.
struct SyncSummaryState {
    std::string symbol;  // "icloud.and.arrow.up.fill" or "text.book.closed"
    bool showsSetUpSync = false;  // "设置同步", which leads to the switch
    std::string syncButtonTitle;  // "更新中…", "立即同步" or "刷新词库"
    bool syncButtonEnabled = true;
    bool operator==(const SyncSummaryState&) const = default;
};
SyncSummaryState syncSummaryState(bool iCloudSyncEnabled, bool isSyncing);

// "添加" needs a word that is not blank (Unicode white space and line breaks do not count).
bool canAddWord(std::string_view newWordText);

// The reading field's new text after the word field changed to `newWordText`: the double-pinyin code
// of Chinese text, empty for an emoji or a Latin word (their reading is implied), and none (keep the
// typed reading) for anything else.
std::optional<std::string> suggestedReading(std::string_view newWordText);

}  // namespace pinloom::settings
