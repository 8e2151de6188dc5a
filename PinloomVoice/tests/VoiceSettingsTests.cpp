/*
 * Checks how voice settings travel between a VoiceSettings value, its JSON text and a
 * user-defaults suite, and how the related enumerations map to raw values and display texts. The
 * fixture tests share one storage key in the group's suite: each write there replaces the one
 * before, and load is then compared with a value built by hand. The enumeration test needs no
 * storage, and the last test drives the encoder and decoder directly with mutated text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomCore/tests/StorageTestSupport.h"
#include "PinloomVoice/settings/VoiceSettings.h"
#include "platform/UserDefaults.h"

using namespace pinloom;
using namespace pinloom::testing;

namespace {

const std::string kGroup(PinloomSharedIdentifiers::appGroupID);

// Stores the bytes under the data type that load expects; the same JSON stored as a string is
// ignored. The text is not checked, so malformed documents reach the decoder unchanged.
void storeRaw(const std::string& text) {
    platform::UserDefaults::suite(kGroup)->setData(VoiceSettings::storageKey,
                                                   std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

using VoiceSettingsStore = PrivateUserFolders;

// Three outcomes are told apart here: a document is taken, a document is dropped whole in favour
// of the defaults, or just its translation falls back while the other fields stay.
TEST_F(VoiceSettingsStore, readingRules) {
    const VoiceSettings& defaults = VoiceSettings::defaultSettings();
    EXPECT_EQ(VoiceSettings::load(kGroup), defaults);  // nothing stored
    platform::UserDefaults::suite(kGroup)->setString(VoiceSettings::storageKey, "{\"isEnabled\":false}");
    EXPECT_EQ(VoiceSettings::load(kGroup), defaults);  // text, not data

    // Each expected value changes only the fields its documents set, so the comparison also proves
    // that absent keys keep the values of a fresh object.
    VoiceSettings disabled;
    disabled.isEnabled = false;
    VoiceSettings english;
    english.languageHint = VoiceLanguageHint::enUS;
    english.manualHotwords = "Pinloom,珀键";
    english.isEnabled = false;
    // Expected when the translation is unusable: an unknown language, a missing direction or a
    // string in place of the object costs the translation alone. A bad languageHint is stricter
    // and drops the whole document.
    VoiceSettings keptExceptTranslation;
    keptExceptTranslation.macTriggerMode = MacVoiceTriggerMode::fnKey;
    keptExceptTranslation.autoInsertCJKSpace = false;
    VoiceSettings translated;
    translated.translation = {TranslationSettings::Language::filipino, TranslationSettings::Direction::toChinese};

    struct Case {
        const char* document;
        VoiceSettings expected;
    };
    // Unknown keys and a null value are skipped. An empty languageHint is itself a raw value, so
    // that document is kept, while "auto" matches none and discards even the valid isEnabled
    // beside it.
    const Case cases[] = {
        {"{}", defaults},
        {"not json", defaults},
        {"[]", defaults},
        {R"({"isEnabled":false})", disabled},
        {R"({"isEnabled":false,"unknown":[1,2],"transcriptionMode":null})", disabled},
        {R"({"isEnabled":false,"transcriptionMode":"smart"})", defaults},  // lower case is no raw value
        {R"({"isEnabled":false,"languageHint":"auto"})", defaults},
        {R"({"isEnabled":false,"languageHint":""})", disabled},
        {R"({"isEnabled":0})", defaults},  // a number is not a Boolean
        {R"({"isEnabled":false,"manualHotwords":5})", defaults},
        {R"({"isEnabled":false,"languageHint":"en-US","manualHotwords":"Pinloom,珀键"})", english},
        {R"({"macTriggerMode":"fnKey","autoInsertCJKSpace":false,"translation":{"language":"xx","direction":"toChinese"}})",
         keptExceptTranslation},
        {R"({"macTriggerMode":"fnKey","autoInsertCJKSpace":false,"translation":{"language":"fil"}})",
         keptExceptTranslation},
        {R"({"macTriggerMode":"fnKey","autoInsertCJKSpace":false,"translation":"en"})", keptExceptTranslation},
        {R"({"translation":{"language":"fil","direction":"toChinese"}})", translated},
    };
    // The document is streamed into the message because the loop would otherwise not show which
    // case failed.
    for (const auto& c : cases) {
        storeRaw(c.document);
        EXPECT_EQ(VoiceSettings::load(kGroup), c.expected) << c.document;
    }
    // Past the nesting bound of stored documents.
    storeRaw(R"({"isEnabled":false,"x":)" + std::string(100, '[') + std::string(100, ']') + "}");
    // The 100 arrays sit inside the object, under a key that is otherwise ignored. The bound
    // therefore covers the whole text, not just known fields, and isEnabled is lost with the rest.
    EXPECT_EQ(VoiceSettings::load(kGroup), defaults);
}

TEST_F(VoiceSettingsStore, saveWritesEveryKeyAndAnnounces) {
    // Must exist before the save, so that it is already listening when the notice is posted.
    NoticeCounter notices{std::string(VoiceSettings::updatedNotification)};
    VoiceSettings settings;
    settings.transcriptionMode = VoiceTranscriptionMode::verbatim;
    settings.languageHint = VoiceLanguageHint::zhCN;
    settings.translation = {TranslationSettings::Language::romanian, TranslationSettings::Direction::fromChinese};
    settings.manualHotwords = "甲,乙";
    settings.syncAPIKeyViaICloudKeychain = false;
    settings.macTriggerMode = MacVoiceTriggerMode::menuOnly;
    settings.macInputDeviceUID = "alsa_input.usb-mic";
    // A null store selects the group's own suite, as the load below confirms; the last argument
    // asks for the announcement.
    settings.save(kGroup, nullptr, true);
    EXPECT_EQ(VoiceSettings::load(kGroup), settings);
    ASSERT_TRUE(notices.waitFor(1));

    auto stored = platform::UserDefaults::suite(kGroup)->data(VoiceSettings::storageKey);
    ASSERT_TRUE(stored);
    // ordered_json keeps the keys in the order of the text. Plain json would sort them by name and
    // hide a changed write order.
    auto json = nlohmann::ordered_json::parse(stored->begin(), stored->end());
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // Comparing vectors fixes both the set of keys and their order. Keys this test never assigned,
    // such as refineLongDictation, must appear too: save does not leave out untouched fields.
    EXPECT_EQ(keys, (std::vector<std::string>{"isEnabled", "transcriptionMode", "refineLongDictation", "languageHint",
                                              "translation", "injectUserDictionaryHotwords", "manualHotwords",
                                              "syncAPIKeyViaICloudKeychain", "macTriggerMode", "macInputDeviceUID",
                                              "showMicButtonInCandidateBar", "voiceLearningEnabled",
                                              "autoApplyVoiceCorrections", "autoInsertCJKSpace"}));
    EXPECT_EQ(json["transcriptionMode"], "VERBATIM");
    EXPECT_EQ(json["translation"], (nlohmann::ordered_json{{"language", "ro"}, {"direction", "fromChinese"}}));

    // Without the flag nothing is announced: a later marker arrives with the count unchanged.
    NoticeCounter marker{"mereloft.pinloom.darwin.voiceSettingsTestMarker"};
    VoiceSettings::defaultSettings().save(kGroup, nullptr, false);
    // Has to be posted after the save. The absence of a notice cannot be waited for, but the
    // arrival of this one can.
    DarwinNotificationBridge::post("mereloft.pinloom.darwin.voiceSettingsTestMarker");
    ASSERT_TRUE(marker.waitFor(1));
    // Still 1 from the first save, not 0.
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(VoiceSettings::load(kGroup), VoiceSettings::defaultSettings());

    // A store passed in is used instead of the group's.
    auto other = platform::UserDefaults::suite("mereloft.pinloom.voice-test");
    // Only a plain pointer is handed over, so other keeps ownership and has to outlive both calls
    // that use it.
    settings.save(kGroup, &*other, false);
    EXPECT_EQ(VoiceSettings::load(kGroup, &*other), settings);
    // The group still holds the defaults written by the second save, so nothing leaked from the
    // other store.
    EXPECT_EQ(VoiceSettings::load(kGroup), VoiceSettings::defaultSettings());
}

TEST(VoiceSettingsEnumerations, rawValuesNamesAndLists) {
    // The empty string is a valid raw value, so it gives a mode rather than an empty result.
    // Matching is exact, and "zh-cn" finds nothing.
    EXPECT_EQ(voiceLanguageHint(""), VoiceLanguageHint::auto_);
    EXPECT_EQ(voiceLanguageHint("zh-CN"), VoiceLanguageHint::zhCN);
    EXPECT_FALSE(voiceLanguageHint("zh-cn"));
    // For auto_ there is no list at all, which differs from a list without entries.
    EXPECT_FALSE(languageCodes(VoiceLanguageHint::auto_));
    EXPECT_EQ(languageCodes(VoiceLanguageHint::enUS), (std::vector<std::string>{"en-US"}));
    EXPECT_EQ(macVoiceTriggerMode("fnKey"), MacVoiceTriggerMode::fnKey);
    // The trigger texts name the keys a Linux keyboard has: right Alt, and right Ctrl for the Fn mode.
    EXPECT_EQ(shortHint(MacVoiceTriggerMode::rightOption), "右 Alt");
    EXPECT_EQ(shortHint(MacVoiceTriggerMode::fnKey), "右 Ctrl");
    EXPECT_EQ(displayName(MacVoiceTriggerMode::rightOption), "右 Alt 键（按住说话 / 双击锁定）");
    EXPECT_EQ(displayName(MacVoiceTriggerMode::fnKey), "右 Ctrl 键（按住说话）");
    EXPECT_FALSE(translationDirection("Automatic"));

    const auto& languages = TranslationSettings::allLanguages();
    // Asserted, not just expected, because front and back on an empty list are undefined.
    ASSERT_EQ(languages.size(), 30u);
    EXPECT_EQ(languages.front(), TranslationSettings::Language::english);
    EXPECT_EQ(languages.back(), TranslationSettings::Language::romanian);
    // Going from language to raw value and back catches a raw value that is missing from the
    // parser or shared by two languages.
    for (auto language : languages) {
        EXPECT_EQ(translationLanguage(rawValue(language)), language);
        EXPECT_FALSE(displayName(language).empty());
    }
    EXPECT_EQ(displayName(TranslationSettings::Language::english), "英语");
    // Either the Chinese name or the bare raw value "fil" is accepted, so the test does not depend
    // on a translated name being available.
    const std::string filipino = displayName(TranslationSettings::Language::filipino);
    EXPECT_TRUE(filipino == "菲律宾语" || filipino == "fil") << filipino;
}

// Mutated text may be refused, but whatever decodes must encode to text that decodes to an equal
// value.
TEST(VoiceSettingsFuzz, mutatedDocumentsDecodeOrFallBack) {
    const std::string base = VoiceSettings::defaultSettings().encoded();
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(102);
    for (int i = 0; i < 2000; ++i) {
        std::string doc = base;
        // The bound is drawn again at each check. The first pass always runs since the bound is at
        // least 1, and a fifth never does since it is at most 4.
        for (int m = 0; m < 1 + static_cast<int>(random() % 4); ++m) {
            const std::size_t at = random() % doc.size();
            switch (random() % 3) {
                case 0: doc[at] = static_cast<char>(random()); break;
                case 1: doc.erase(at, 1 + random() % 8); break;
                // The literal has 11 characters, so the modulus never picks its terminating zero.
                default: doc.insert(at, 1, "{}[]\",:0tfn"[random() % 11]); break;
            }
            // An erase can remove everything, and the next pass would then take a remainder by
            // zero.
            if (doc.empty()) doc = "{";
        }
        auto decoded = VoiceSettings::decode(doc);
        if (decoded) {
            // Both sides are optional, so a second decode that fails counts as a mismatch.
            EXPECT_EQ(VoiceSettings::decode(decoded->encoded()), decoded);
        }
    }
}
