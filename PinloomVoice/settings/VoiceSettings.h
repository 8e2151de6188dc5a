// Every setting of voice dictation and AI editing, kept as one JSON document under one key of the
// application group's settings. Nothing keeps a live copy here: each user loads the record when it
// needs it, and the runtime reloads its cached copy when updatedNotification arrives. Load and save
// may be called from any thread.
#pragma once

#include "PinloomVoice/state/VoiceTranscriptionMode.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom {

namespace platform {
class UserDefaults;
}

enum class VoiceLanguageHint { auto_, zhCN, enUS };  // auto_ is the case `auto`
inline constexpr VoiceLanguageHint allVoiceLanguageHints[] = {VoiceLanguageHint::auto_, VoiceLanguageHint::zhCN,
                                                              VoiceLanguageHint::enUS};
// "", "zh-CN", "en-US".
std::string_view rawValue(VoiceLanguageHint hint);
std::optional<VoiceLanguageHint> voiceLanguageHint(std::string_view raw);
std::string_view displayName(VoiceLanguageHint hint);
// The language codes sent with the hint; nullopt for auto.
std::optional<std::vector<std::string>> languageCodes(VoiceLanguageHint hint);

enum class MacVoiceTriggerMode { rightOption, fnKey, menuOnly };
inline constexpr MacVoiceTriggerMode allMacVoiceTriggerModes[] = {
    MacVoiceTriggerMode::rightOption, MacVoiceTriggerMode::fnKey, MacVoiceTriggerMode::menuOnly};
std::string_view rawValue(MacVoiceTriggerMode mode);
std::optional<MacVoiceTriggerMode> macVoiceTriggerMode(std::string_view raw);
std::string_view displayName(MacVoiceTriggerMode mode);
// The short label of the menu, the dictation panel and the settings window.
std::string_view shortHint(MacVoiceTriggerMode mode);

// The target of the paragraph translation.
struct TranslationSettings {
    enum class Language {
        english,
        japanese,
        korean,
        french,
        german,
        spanish,
        portuguese,
        italian,
        russian,
        dutch,
        thai,
        vietnamese,
        malay,
        indonesian,
        filipino,
        arabic,
        hindi,
        turkish,
        persian,
        hebrew,
        swedish,
        danish,
        norwegian,
        finnish,
        polish,
        greek,
        czech,
        ukrainian,
        hungarian,
        romanian,
    };
    enum class Direction { automatic, fromChinese, toChinese };
    static const std::vector<Language>& allLanguages();

    Language language = Language::english;
    Direction direction = Direction::automatic;
    bool operator==(const TranslationSettings&) const = default;
};
// The language code ("en", "ja", ... "fil" ...).
std::string_view rawValue(TranslationSettings::Language language);
std::optional<TranslationSettings::Language> translationLanguage(std::string_view raw);
// The language's name in Simplified Chinese as the locale data gives it; the code without one.
std::string displayName(TranslationSettings::Language language);
std::string_view rawValue(TranslationSettings::Direction direction);
std::optional<TranslationSettings::Direction> translationDirection(std::string_view raw);

struct VoiceSettings {
    static constexpr std::string_view storageKey = "com.pinloom.ime.voiceSettings.v1";
    static constexpr std::string_view updatedNotification = "mereloft.pinloom.darwin.voiceSettingsDidUpdate";

    bool isEnabled = true;
    VoiceTranscriptionMode transcriptionMode = VoiceTranscriptionMode::smart;
    bool refineLongDictation = true;
    VoiceLanguageHint languageHint = VoiceLanguageHint::auto_;
    TranslationSettings translation;
    bool injectUserDictionaryHotwords = true;
    std::string manualHotwords;
    bool syncAPIKeyViaICloudKeychain = true;
    MacVoiceTriggerMode macTriggerMode = MacVoiceTriggerMode::rightOption;
    std::string macInputDeviceUID;
    bool showMicButtonInCandidateBar = true;
    bool voiceLearningEnabled = true;
    bool autoApplyVoiceCorrections = true;
    bool autoInsertCJKSpace = true;
    bool operator==(const VoiceSettings&) const = default;

    // The record with every default (built once).
    static const VoiceSettings& defaultSettings();

    // The record stored in `defaults`, or without one in the suite of `appGroupID` (the standard
    // settings when that cannot be a suite name). Never fails: a missing or undecodable record gives
    // the defaults, a damaged "translation" only the default translation.
    static VoiceSettings load(std::string_view appGroupID, const platform::UserDefaults* defaults = nullptr);
    // Stores the record as JSON with all 14 keys in field order, then, with `postNotification`, posts
    // updatedNotification. Throws platform::PlatformError when the settings cannot be written; nothing
    // is posted then.
    void save(std::string_view appGroupID, platform::UserDefaults* defaults, bool postNotification) const;

    // The JSON document of the record, and the record of a document (nullopt when it does not decode).
    std::string encoded() const;
    static std::optional<VoiceSettings> decode(std::string_view json);
};

}  // namespace pinloom
