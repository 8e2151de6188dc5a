/*
 * Turns the voice settings into one JSON document and back, and keeps that document in a settings
 * store. Saving encodes the record, writes the bytes and then posts the change; loading reads the
 * bytes, decodes them and falls back to the defaults. Enums cross into JSON as the strings of
 * rawValue, and the matching parser finds the value again by comparing strings, so those strings
 * are a storage format. Decoding overwrites a record of defaults field by field; a wrong type or
 * unknown name discards the record, except inside the translation, which is replaced alone.
 */
#include "PinloomVoice/settings/VoiceSettings.h"

#include "PinloomCore/storage/DarwinNotification.h"
#include "platform/JsonLimits.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace pinloom {

namespace {

using Language = TranslationSettings::Language;
using Direction = TranslationSettings::Direction;

// The code views a string literal, so rawValue can hand it out without a copy and it stays valid
// for the whole run.
struct LanguageEntry {
    Language language;
    std::string_view code;
};
// One row per Language, in the order allLanguages returns. A language without a row would be saved
// with an empty code, and decoding would then reset the whole translation, direction included.
constexpr LanguageEntry kLanguages[] = {
    {Language::english, "en"},    {Language::japanese, "ja"},   {Language::korean, "ko"},
    {Language::french, "fr"},     {Language::german, "de"},     {Language::spanish, "es"},
    {Language::portuguese, "pt"}, {Language::italian, "it"},    {Language::russian, "ru"},
    {Language::dutch, "nl"},      {Language::thai, "th"},       {Language::vietnamese, "vi"},
    {Language::malay, "ms"},      {Language::indonesian, "id"}, {Language::filipino, "fil"},
    {Language::arabic, "ar"},     {Language::hindi, "hi"},      {Language::turkish, "tr"},
    {Language::persian, "fa"},    {Language::hebrew, "he"},     {Language::swedish, "sv"},
    {Language::danish, "da"},     {Language::norwegian, "no"},  {Language::finnish, "fi"},
    {Language::polish, "pl"},     {Language::greek, "el"},      {Language::czech, "cs"},
    {Language::ukrainian, "uk"},  {Language::hungarian, "hu"},  {Language::romanian, "ro"},
};

// Both load and save choose their store here, so the same group name leads both to the same place.
platform::UserDefaults suiteOrStandard(std::string_view name) {
    auto suite = platform::UserDefaults::suite(name);
    return suite ? *suite : platform::UserDefaults::standard();
}

// The decoding failure of a whole record.
struct Undecodable {};

// A key that is missing or null leaves the field's default; a present one must have the field's type.
const nlohmann::json* present(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// The type is checked before get because the library would throw its own type_error, which decode
// does not catch. Nothing is converted: 1 or "true" is refused as a Boolean.
void readBool(const nlohmann::json& object, const char* key, bool& field) {
    if (auto* v = present(object, key)) {
        if (!v->is_boolean()) throw Undecodable{};
        field = v->get<bool>();
    }
}

void readString(const nlohmann::json& object, const char* key, std::string& field) {
    if (auto* v = present(object, key)) {
        if (!v->is_string()) throw Undecodable{};
        field = v->get<std::string>();
    }
}

// An unknown name counts as damage, just like a wrong type: "macTriggerMode": "leftOption" makes
// parse return nullopt, and the throw discards the whole record instead of keeping the default for
// this one field.
template <typename Enum, typename Parse>
void readEnum(const nlohmann::json& object, const char* key, Enum& field, Parse parse) {
    if (auto* v = present(object, key)) {
        if (!v->is_string()) throw Undecodable{};
        auto value = parse(v->get<std::string>());
        if (!value) throw Undecodable{};
        field = *value;
    }
}

// Reports damage as nullopt instead of throwing, which keeps it from spoiling the other settings.
// Language and direction stand or fall together: {"language": "ja"} without a direction gives
// nullopt, so Japanese is lost too.
std::optional<TranslationSettings> decodeTranslation(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto language = value.find("language");
    auto direction = value.find("direction");
    if (language == value.end() || direction == value.end() || !language->is_string() || !direction->is_string())
        return std::nullopt;
    auto l = translationLanguage(language->get<std::string>());
    auto d = translationDirection(direction->get<std::string>());
    if (!l || !d) return std::nullopt;
    return TranslationSettings{*l, *d};
}

}  // namespace

// These strings are stored, and languageCodes also passes them on; changing one makes records
// saved with the old string undecodable.
std::string_view rawValue(VoiceLanguageHint hint) {
    switch (hint) {
        case VoiceLanguageHint::auto_: return "";
        case VoiceLanguageHint::zhCN: return "zh-CN";
        case VoiceLanguageHint::enUS: return "en-US";
    }
    return "";
}

// Searches through rawValue, so the two directions cannot disagree. The match is exact: "zh-cn"
// gives nullopt. A new hint must also join allVoiceLanguageHints, or it could be saved but not
// read back.
std::optional<VoiceLanguageHint> voiceLanguageHint(std::string_view raw) {
    for (auto hint : allVoiceLanguageHints)
        if (rawValue(hint) == raw) return hint;
    return std::nullopt;
}

// Display text only; it is not stored, so it can be reworded without touching saved records.
std::string_view displayName(VoiceLanguageHint hint) {
    switch (hint) {
        case VoiceLanguageHint::auto_: return "自动识别（推荐）";
        case VoiceLanguageHint::zhCN: return "简体中文优先";
        case VoiceLanguageHint::enUS: return "英文优先";
    }
    return "";
}

// No hint is nullopt rather than an empty list; zhCN gives a list with the single entry "zh-CN".
std::optional<std::vector<std::string>> languageCodes(VoiceLanguageHint hint) {
    if (hint == VoiceLanguageHint::auto_) return std::nullopt;
    return std::vector<std::string>{std::string(rawValue(hint))};
}

std::string_view rawValue(MacVoiceTriggerMode mode) {
    switch (mode) {
        case MacVoiceTriggerMode::rightOption: return "rightOption";
        case MacVoiceTriggerMode::fnKey: return "fnKey";
        case MacVoiceTriggerMode::menuOnly: return "menuOnly";
    }
    return "";
}

// Finds only modes listed in allMacVoiceTriggerModes, by exact comparison with their stored names.
std::optional<MacVoiceTriggerMode> macVoiceTriggerMode(std::string_view raw) {
    for (auto mode : allMacVoiceTriggerModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

// The labels name the right Alt and right Ctrl keys, while the record keeps the names rightOption
// and fnKey.
std::string_view displayName(MacVoiceTriggerMode mode) {
    switch (mode) {
        case MacVoiceTriggerMode::rightOption: return "右 Alt 键（按住说话 / 双击锁定）";
        case MacVoiceTriggerMode::fnKey: return "右 Ctrl 键（按住说话）";
        case MacVoiceTriggerMode::menuOnly: return "仅从输入法菜单触发";
    }
    return "";
}

std::string_view shortHint(MacVoiceTriggerMode mode) {
    switch (mode) {
        case MacVoiceTriggerMode::rightOption: return "右 Alt";
        case MacVoiceTriggerMode::fnKey: return "右 Ctrl";
        case MacVoiceTriggerMode::menuOnly: return "菜单";
    }
    return "";
}

// Built from the table on the first call; the static's initialization is thread-safe, and the
// returned reference stays valid afterwards.
const std::vector<Language>& TranslationSettings::allLanguages() {
    static const std::vector<Language> all = [] {
        std::vector<Language> list;
        for (const auto& entry : kLanguages) list.push_back(entry.language);
        return list;
    }();
    return all;
}

std::string_view rawValue(Language language) {
    for (const auto& entry : kLanguages)
        if (entry.language == language) return entry.code;
    return "";
}

std::optional<Language> translationLanguage(std::string_view raw) {
    for (const auto& entry : kLanguages)
        if (entry.code == raw) return entry.language;
    return std::nullopt;
}

std::string displayName(Language language) {
    // ICU takes a zero-terminated string, which a string_view does not promise, hence the copy. It
    // also serves as the fallback name.
    const std::string code(rawValue(language));
    icu::UnicodeString name;
    icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale("zh_Hans"), name);
    std::string text;
    name.toUTF8String(text);
    return text.empty() ? code : text;
}

std::string_view rawValue(Direction direction) {
    switch (direction) {
        case Direction::automatic: return "automatic";
        case Direction::fromChinese: return "fromChinese";
        case Direction::toChinese: return "toChinese";
    }
    return "";
}

// The list must name every direction, since one left out could be saved but would not parse again.
std::optional<Direction> translationDirection(std::string_view raw) {
    for (auto d : {Direction::automatic, Direction::fromChinese, Direction::toChinese})
        if (rawValue(d) == raw) return d;
    return std::nullopt;
}

const VoiceSettings& VoiceSettings::defaultSettings() {
    static const VoiceSettings settings;
    return settings;
}

std::string VoiceSettings::encoded() const {
    // The ordered JSON type keeps the keys in the order they are assigned; the library's plain
    // type would sort them by name.
    nlohmann::ordered_json j;
    j["isEnabled"] = isEnabled;
    j["transcriptionMode"] = rawValue(transcriptionMode);
    j["refineLongDictation"] = refineLongDictation;
    j["languageHint"] = rawValue(languageHint);
    // A nested object whose two keys must match the ones decodeTranslation looks up.
    j["translation"] = {{"language", rawValue(translation.language)}, {"direction", rawValue(translation.direction)}};
    j["injectUserDictionaryHotwords"] = injectUserDictionaryHotwords;
    j["manualHotwords"] = manualHotwords;
    j["syncAPIKeyViaICloudKeychain"] = syncAPIKeyViaICloudKeychain;
    j["macTriggerMode"] = rawValue(macTriggerMode);
    j["macInputDeviceUID"] = macInputDeviceUID;
    j["showMicButtonInCandidateBar"] = showMicButtonInCandidateBar;
    j["voiceLearningEnabled"] = voiceLearningEnabled;
    j["autoApplyVoiceCorrections"] = autoApplyVoiceCorrections;
    j["autoInsertCJKSpace"] = autoInsertCJKSpace;
    // Text that is not UTF-8 is written with replacement characters rather than failing the save.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Keys it does not know are ignored, and the next save drops them because encoded writes only the
// fields below.
std::optional<VoiceSettings> VoiceSettings::decode(std::string_view json) {
    auto parsed = platform::parseJsonWithinDepthLimit(json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& j = *parsed;
    // Starting from the defaults is what lets a missing key keep its default: the document {}
    // decodes to a record equal to defaultSettings.
    VoiceSettings s;
    try {
        readBool(j, "isEnabled", s.isEnabled);
        readEnum(j, "transcriptionMode", s.transcriptionMode, voiceTranscriptionMode);
        readBool(j, "refineLongDictation", s.refineLongDictation);
        readEnum(j, "languageHint", s.languageHint, voiceLanguageHint);
        // Looked up directly rather than through present, so an explicit null also reaches
        // decodeTranslation, fails there and gives the default translation.
        if (auto it = j.find("translation"); it != j.end())
            s.translation = decodeTranslation(*it).value_or(TranslationSettings{});
        readBool(j, "injectUserDictionaryHotwords", s.injectUserDictionaryHotwords);
        readString(j, "manualHotwords", s.manualHotwords);
        readBool(j, "syncAPIKeyViaICloudKeychain", s.syncAPIKeyViaICloudKeychain);
        readEnum(j, "macTriggerMode", s.macTriggerMode, macVoiceTriggerMode);
        readString(j, "macInputDeviceUID", s.macInputDeviceUID);
        readBool(j, "showMicButtonInCandidateBar", s.showMicButtonInCandidateBar);
        readBool(j, "voiceLearningEnabled", s.voiceLearningEnabled);
        readBool(j, "autoApplyVoiceCorrections", s.autoApplyVoiceCorrections);
        readBool(j, "autoInsertCJKSpace", s.autoInsertCJKSpace);
    } catch (const Undecodable&) {
        // Fields already read are dropped with the rest: {"isEnabled": false, "manualHotwords": 5}
        // yields no record, not one with isEnabled false.
        return std::nullopt;
    }
    return s;
}

VoiceSettings VoiceSettings::load(std::string_view appGroupID, const platform::UserDefaults* defaults) {
    auto data = defaults ? defaults->data(storageKey) : suiteOrStandard(appGroupID).data(storageKey);
    if (!data) return defaultSettings();
    // The view borrows the stored bytes without copying them, so data has to stay alive until
    // decode returns.
    auto decoded = decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    return decoded ? *decoded : defaultSettings();
}

// Replaces the whole document, so a caller that changes one field should start from a loaded
// record.
void VoiceSettings::save(std::string_view appGroupID, platform::UserDefaults* defaults, bool postNotification) const {
    const std::string text = encoded();
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (defaults) defaults->setData(storageKey, bytes);
    else suiteOrStandard(appGroupID).setData(storageKey, bytes);
    // Posted after the write, so that a listener reloading on the notification does not read the
    // record from before it.
    if (postNotification) DarwinNotificationBridge::post(updatedNotification);
}

}  // namespace pinloom
