/*
 * Turns the voice settings, the key field's state and the microphone list into the strings, picker
 * rows and section flags of the voice tab. The functions keep no state and do not call one
 * another, so they can run in any order and must be called again when an input changes. Row
 * builders pair a title with the value to store, so a selection is matched by value, not by title.
 */
#include "PinloomIME/settings/voice/VoiceTabTexts.h"

namespace pinloom::settings {

std::string voiceStatusText(const VoiceSettings& settings, const VoiceAPIKeyFieldState& keyField,
                            bool microphoneAuthorized) {
    // The first matching check hides the rest: with dictation enabled, a stored key, a failed test
    // and no microphone permission, the text is the failed connection, not the missing permission.
    if (!settings.isEnabled) return "已关闭";
    if (!keyField.hasStoredKey) return "待设置 · 添加 Gemini API Key";
    if (keyField.storedKeyTestFailed) return "连接失败 · 请重新测试";
    if (microphoneAuthorized) {
        return "已配置 · " + std::string(shortHint(settings.macTriggerMode)) + " · " +
               std::string(shortBadge(settings.transcriptionMode)) + "转写";
    }
    return "待授权 · 麦克风";
}

std::string apiKeyPlaceholder(bool hasStoredKey) {
    // Every Gemini API key begins with these four characters.
    return hasStoredKey ? "已保存 Gemini API Key（输入可替换）" : "粘贴 Gemini API Key （AIza…）";
}

// Compares the leading UTF-8 bytes, so a success text must begin with this mark; an empty status
// is no success.
bool isSuccessStatus(std::string_view status) { return status.starts_with("✓"); }

std::vector<PickerRow<TranslationSettings::Language>> translationLanguageRows() {
    std::vector<PickerRow<TranslationSettings::Language>> rows;
    for (const auto language : TranslationSettings::allLanguages()) rows.push_back({displayName(language), language});
    return rows;
}

std::vector<PickerRow<TranslationSettings::Direction>> translationDirectionRows(
    TranslationSettings::Language language) {
    using Direction = TranslationSettings::Direction;
    const std::string name = displayName(language);
    return {{"自动互译", Direction::automatic},
            {"中文 → " + name, Direction::fromChinese},
            {name + " → 中文", Direction::toChinese}};
}

std::vector<PickerRow<MacVoiceTriggerMode>> triggerRows() {
    std::vector<PickerRow<MacVoiceTriggerMode>> rows;
    for (const auto mode : allMacVoiceTriggerModes) rows.push_back({std::string(displayName(mode)), mode});
    return rows;
}

std::vector<PickerRow<VoiceTranscriptionMode>> transcriptionRows() {
    std::vector<PickerRow<VoiceTranscriptionMode>> rows;
    for (const auto mode : allVoiceTranscriptionModes) rows.push_back({std::string(displayName(mode)), mode});
    return rows;
}

std::vector<PickerRow<VoiceLanguageHint>> languageHintRows() {
    std::vector<PickerRow<VoiceLanguageHint>> rows;
    for (const auto hint : allVoiceLanguageHints) rows.push_back({std::string(displayName(hint)), hint});
    return rows;
}

std::vector<PickerRow<std::string>> microphoneRows(std::string_view defaultLabel,
                                                   const std::vector<MacAudioInputDevice>& devices,
                                                   std::string_view storedDeviceUID) {
    // The automatic row has an empty value, so an empty stored UID selects it without a special
    // case.
    std::vector<PickerRow<std::string>> rows{{std::string(defaultLabel), ""}};
    bool storedIsListed = false;
    for (size_t i = 0; i < devices.size(); ++i) {
        const auto& device = devices[i];
        std::string title = device.name;
        if (device.isSystemDefault) title += voicetab::systemDefaultSuffix;
        // Only the first device gets a divider. With two devices and a stored UID matching
        // neither, the rows are automatic, first device (divider), second device, disconnected
        // (divider).
        rows.push_back({std::move(title), device.uid, i == 0});
        storedIsListed = storedIsListed || device.uid == storedDeviceUID;
    }
    // The stored choice stays selected and visible while its device is unplugged; dictation then
    // records from the system default.
    if (!storedDeviceUID.empty() && !storedIsListed)
        rows.push_back({std::string(voicetab::disconnectedMicrophone), std::string(storedDeviceUID), true});
    return rows;
}

VoiceTabSections voiceTabSections(const VoiceSettings& settings, bool hasStoredKey, bool hasStatusText,
                                  bool microphoneAuthorized) {
    VoiceTabSections sections;
    sections.showsStatusLine = hasStatusText;
    sections.showsClearKey = hasStoredKey;
    sections.showsDictation = settings.isEnabled;
    sections.showsPermissionRow = settings.isEnabled && !microphoneAuthorized;
    // Switching dictation off hides refinement whatever the mode; showsClearKey ignores that
    // switch, so a stored key can still be removed.
    sections.showsRefinement = settings.isEnabled && settings.transcriptionMode == VoiceTranscriptionMode::smart;
    return sections;
}

}  // namespace pinloom::settings
