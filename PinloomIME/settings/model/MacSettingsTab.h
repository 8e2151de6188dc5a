// The settings window's tabs, in sidebar order; a tab's raw value is its title.
#pragma once

#include <optional>
#include <string_view>

namespace pinloom::settings {

enum class MacSettingsTab { general, dictionary, overview, voice, learning };

inline constexpr MacSettingsTab allMacSettingsTabs[] = {MacSettingsTab::general, MacSettingsTab::dictionary,
                                                        MacSettingsTab::overview, MacSettingsTab::voice,
                                                        MacSettingsTab::learning};

// "输入设置", "个人词库", "功能总览", "语音与 AI 编辑", "语音学习与搭配".
std::string_view rawValue(MacSettingsTab tab);
// The tab of exactly one of the five titles.
std::optional<MacSettingsTab> macSettingsTab(std::string_view rawValue);
// The symbol the sidebar shows beside the title ("keyboard", "text.book.closed", ...).
std::string_view symbolName(MacSettingsTab tab);

}  // namespace pinloom::settings
