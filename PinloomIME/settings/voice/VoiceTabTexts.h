// What the voice and AI editing tab shows, worked out from the settings window's state without Qt:
// the one-line state of the voice feature, the key field's placeholder, the picker rows (translation,
// trigger, microphone, transcription) and which sections are on screen. Plain functions; any thread.
#pragma once

#include "PinloomIME/settings/model/SettingsServices.h"
#include "PinloomVoice/secrets/VoiceAPIKeyFieldState.h"
#include "PinloomVoice/settings/VoiceSettings.h"

#include <string>
#include <string_view>
#include <vector>

namespace pinloom::settings {

// One choice of a picker: its title, the value it stands for, and whether a divider comes before it.
template <class Value>
struct PickerRow {
    std::string title;
    Value value{};
    bool dividerBefore = false;
    bool operator==(const PickerRow&) const = default;
};

namespace voicetab {

inline constexpr std::string_view headerTitle = "语音听写与 AI 编辑";
inline constexpr std::string_view headerDescription =
    "听写会将语音和所选热词发送到 Gemini，AI 编辑会发送光标前的当前段落。请使用自己的 API Key。";
inline constexpr std::string_view connectTitle = "连接 Gemini";
inline constexpr std::string_view connectHelp =
    "填写新 Key 后，先测试连接，通过后再保存。\n"
    "长按带 AI 角标的「润色」「订正」或「翻译」，会将光标前的当前段落发送给 Gemini。只有「订正」会更新词频和常用搭配。";
inline constexpr std::string_view translationTitle = "翻译";
inline constexpr std::string_view translationNote = "自动互译会根据段落的主要语言选择翻译方向。";
inline constexpr std::string_view enableSwitch = "启用实时语音";
inline constexpr std::string_view keysAndMicrophoneTitle = "快捷键与麦克风";
inline constexpr std::string_view triggerPicker = "触发快捷键";
inline constexpr std::string_view microphonePicker = "麦克风来源";
inline constexpr std::string_view refreshMicrophonesHelp = "刷新可用麦克风列表";
inline constexpr std::string_view disconnectedMicrophone = "已断开的指定麦克风（自动回退系统默认）";
inline constexpr std::string_view systemDefaultSuffix = "（系统默认）";
inline constexpr std::string_view permissionText = "尚未授予麦克风权限，授权后才能使用语音录入";
inline constexpr std::string_view permissionButton = "立即授权…";
inline constexpr std::string_view preferencesTitle = "转写偏好";
inline constexpr std::string_view transcriptionPicker = "转写风格";
inline constexpr std::string_view languagePicker = "识别语言";
inline constexpr std::string_view refineCheckBox = "听写全文整理";
inline constexpr std::string_view refineNote =
    "长句或多次停顿时，将本次听写文字交给 Gemini 订正、去重并理顺语序。每次听写最多额外调用两次，可能产生费用。";
inline constexpr std::string_view advancedTitle = "高级语音选项";
inline constexpr std::string_view keychainSyncCheckBox = "通过 iCloud 钥匙串在苹果设备间同步 API Key";
// The desktop's secret store keeps the key on this computer only, so the switch cannot be turned on.
inline constexpr std::string_view keychainSyncUnavailableHelp = "此系统的密钥环不跨设备同步，API Key 只保存在本机。";
inline constexpr std::string_view hotwordsCheckBox = "自动带入个人词库作为语音热词";
inline constexpr std::string_view learningCheckBox = "学习语音热词";
inline constexpr std::string_view learningNote =
    "除了校对时记住的词，听写上屏后 30 秒内用珀键直接改正的同音词、音译或大小写也可用于学习。自动替换需单独启用。";
inline constexpr std::string_view correctionsCheckBox = "应用已启用的纠偏规则";
inline constexpr std::string_view spacingCheckBox = "中英文与数字间自动加空格";
inline constexpr std::string_view manualHotwordsPlaceholder = "额外专属热词（逗号分隔，如人名/产品名）";
inline constexpr std::string_view pasteButton = "粘贴";
inline constexpr std::string_view testButton = "测试连接";
inline constexpr std::string_view testingButton = "测试中…";
inline constexpr std::string_view saveButton = "保存";
inline constexpr std::string_view clearButton = "清除";
inline constexpr std::string_view languagePairPicker = "与中文配对的语言";
inline constexpr std::string_view directionPicker = "翻译方向";
// The key X11 delivers in place of Fn, which sends no key event there.
inline constexpr std::string_view fnStandInHelp = "X11 下 Fn / 🌐 键不发送按键事件，由右 Ctrl 键代替。";

}  // namespace voicetab

// The state of the voice feature beside the dictation switch (the first matching case wins).
std::string voiceStatusText(const VoiceSettings& settings, const VoiceAPIKeyFieldState& keyField,
                            bool microphoneAuthorized);
// The key field's placeholder.
std::string apiKeyPlaceholder(bool hasStoredKey);
// A status line that reports success (shown in green).
bool isSuccessStatus(std::string_view status);

// Rows of the pickers, in the order they are offered.
std::vector<PickerRow<TranslationSettings::Language>> translationLanguageRows();
std::vector<PickerRow<TranslationSettings::Direction>> translationDirectionRows(TranslationSettings::Language language);
std::vector<PickerRow<MacVoiceTriggerMode>> triggerRows();
std::vector<PickerRow<VoiceTranscriptionMode>> transcriptionRows();
std::vector<PickerRow<VoiceLanguageHint>> languageHintRows();
// The automatic choice (value ""), the devices, and the stored device while it is not connected.
std::vector<PickerRow<std::string>> microphoneRows(std::string_view defaultLabel,
                                                   const std::vector<MacAudioInputDevice>& devices,
                                                   std::string_view storedDeviceUID);

// Which parts of the page are on screen.
struct VoiceTabSections {
    bool showsStatusLine = false;
    bool showsDictation = false;
    bool showsPermissionRow = false;
    bool showsRefinement = false;
    bool showsClearKey = false;
    bool operator==(const VoiceTabSections&) const = default;
};
VoiceTabSections voiceTabSections(const VoiceSettings& settings, bool hasStoredKey, bool hasStatusText,
                                  bool microphoneAuthorized);

}  // namespace pinloom::settings
