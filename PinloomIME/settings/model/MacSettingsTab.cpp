/*
 * Maps settings tabs to their titles and symbols, and finds a tab by comparing a text with
 * rawValue() over allMacSettingsTabs. A new tab needs a case in both switches and an entry in that
 * array, or the lookup misses it.
 */
#include "PinloomIME/settings/model/MacSettingsTab.h"

namespace pinloom::settings {

std::string_view rawValue(MacSettingsTab tab) {
    switch (tab) {
        case MacSettingsTab::general: return "输入设置";
        case MacSettingsTab::dictionary: return "个人词库";
        case MacSettingsTab::overview: return "功能总览";
        case MacSettingsTab::voice: return "语音与 AI 编辑";
        case MacSettingsTab::learning: return "语音学习与搭配";
    }
    // Reached only by an enum value outside the listed cases; it falls back to the title of the
    // general tab.
    return "输入设置";
}

std::optional<MacSettingsTab> macSettingsTab(std::string_view raw) {
    for (MacSettingsTab tab : allMacSettingsTabs)
        if (rawValue(tab) == raw) return tab;
    return std::nullopt;
}

std::string_view symbolName(MacSettingsTab tab) {
    switch (tab) {
        case MacSettingsTab::general: return "keyboard";
        case MacSettingsTab::dictionary: return "text.book.closed";
        case MacSettingsTab::overview: return "bolt.circle";
        case MacSettingsTab::voice: return "waveform";
        case MacSettingsTab::learning: return "text.bubble";
    }
    return "keyboard";
}

}  // namespace pinloom::settings
