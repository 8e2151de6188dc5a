/*
 * Keeps the keyboard's sound and haptic settings as a JSON record in the user defaults of the app
 * group, and checks what comes back. A record goes in either through save or as raw bytes under
 * the same key, and load then returns the stored settings or the complete defaults. Damage of any
 * kind tested here must not escape as an error. Saving can also post a notice, which the tests
 * count.
 */
#include "PinloomCore/storage/KeyboardFeedbackSettings.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomCore/tests/StorageTestSupport.h"
#include "platform/UserDefaults.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

const std::string kGroup(PinloomSharedIdentifiers::appGroupID);

// Writes past save(), so load() can be given text that save() would not produce. The bytes are
// stored as data, the form in which save() leaves its record.
void storeRaw(const std::string& text) {
    platform::UserDefaults::suite(kGroup)->setData(KeyboardFeedbackSettings::storageKey,
                                                   std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

using KeyboardFeedback = PrivateUserFolders;

TEST_F(KeyboardFeedback, defaultsOnEmptyOrUndecodableStore) {
    const auto defaults = KeyboardFeedbackSettings::defaultSettings();
    EXPECT_EQ(defaults.soundMode, KeyboardSoundMode::systemInputClick);
    EXPECT_EQ(defaults.haptics, (KeyboardHapticSettings{0.55, 0.55, 0.5, 0.5}));
    EXPECT_EQ(KeyboardFeedbackSettings::load(kGroup), defaults);

    // Each record has one flaw: no JSON, an unknown mode, a missing switch, incomplete haptics or
    // a wrong type. A single flaw rejects the whole record; a half-read one would show in the mode
    // systemThreeTone, which is not the default.
    const char* undecodable[] = {
        "not json",
        R"({"soundEnabled":false,"hapticEnabled":false,"soundMode":"loud"})",
        R"({"soundEnabled":false,"soundMode":"systemThreeTone"})",
        R"({"soundEnabled":false,"hapticEnabled":true,"soundMode":"systemThreeTone","haptics":{"characterIntensity":1}})",
        R"({"soundEnabled":"no","hapticEnabled":true,"soundMode":"systemThreeTone"})",
    };
    for (const char* text : undecodable) {
        storeRaw(text);
        EXPECT_EQ(KeyboardFeedbackSettings::load(kGroup), defaults) << text;
    }
    // Past the nesting bound of stored documents, however usable the rest.
    storeRaw(R"({"soundEnabled":false,"hapticEnabled":false,"soundMode":"systemThreeTone","x":)" +
             std::string(64, '[') + std::string(64, ']') + "}");
    // The 64 arrays inside the object are well formed and closed, so depth alone can be the reason
    // for the defaults.
    EXPECT_EQ(KeyboardFeedbackSettings::load(kGroup), defaults);
    // Here the value is stored as a string instead of data, which load() must treat like an
    // unusable record.
    platform::UserDefaults::suite(kGroup)->setString(KeyboardFeedbackSettings::storageKey, "{}");
    EXPECT_EQ(KeyboardFeedbackSettings::load(kGroup), defaults);
}

TEST_F(KeyboardFeedback, missingHapticsTakeTheirDefaults) {
    // Haptics may be absent as a whole, unlike the incomplete object rejected above, and an
    // unknown key is ignored.
    storeRaw(R"({"soundEnabled":false,"hapticEnabled":true,"soundMode":"systemThreeTone","extra":1})");
    auto loaded = KeyboardFeedbackSettings::load(kGroup);
    EXPECT_FALSE(loaded.soundEnabled);
    EXPECT_TRUE(loaded.hapticEnabled);
    EXPECT_EQ(loaded.soundMode, KeyboardSoundMode::systemThreeTone);
    EXPECT_EQ(loaded.haptics, KeyboardHapticSettings{});
}

TEST_F(KeyboardFeedback, saveLoadRoundTripAndAnnouncement) {
    // The counter has to exist before the first save, or that notice could be missed.
    NoticeCounter notices{std::string(PinloomSharedIdentifiers::feedbackSettingsUpdatedNotification)};
    // All four haptic values differ from the defaults, so a field that is lost or swapped changes
    // the loaded record.
    KeyboardFeedbackSettings settings{false, true, KeyboardSoundMode::systemThreeTone, {0.1, 0.2, 0.3, 1.0}};
    settings.save(kGroup, true);
    EXPECT_EQ(KeyboardFeedbackSettings::load(kGroup), settings);
    ASSERT_TRUE(notices.waitFor(1));
    auto stored = platform::UserDefaults::suite(kGroup)->data(KeyboardFeedbackSettings::storageKey);
    ASSERT_TRUE(stored);
    // Reading the bytes directly fixes the stored names, which a round trip alone would not notice
    // if both directions changed together.
    auto json = nlohmann::json::parse(stored->begin(), stored->end());
    EXPECT_EQ(json["soundMode"], "systemThreeTone");
    EXPECT_EQ(json["haptics"]["spaceReturnDeleteSharpness"], 1.0);
    // The group's suite holds it, not the standard one.
    EXPECT_EQ(KeyboardFeedbackSettings::load("not a suite"), KeyboardFeedbackSettings::defaultSettings());

    // A record that cannot be written stores nothing but is still announced.
    KeyboardFeedbackSettings broken = settings;
    // JSON has no way to write NaN, so this record cannot be stored and the earlier one must
    // remain.
    broken.haptics.characterIntensity = std::nan("");
    broken.soundEnabled = true;
    broken.save(kGroup, true);
    EXPECT_EQ(KeyboardFeedbackSettings::load(kGroup), settings);
    // The counter runs on from the first save, so two is the total, not two more.
    ASSERT_TRUE(notices.waitFor(2));
}

TEST_F(KeyboardFeedback, unusableSuiteNameUsesStandardSettings) {
    KeyboardFeedbackSettings settings;
    settings.hapticEnabled = false;
    // A name that looks like a path cannot serve as a suite. Save and load both fall back to the
    // standard settings and therefore still find the same record.
    settings.save("../elsewhere", false);
    EXPECT_TRUE(platform::UserDefaults::standard().data(KeyboardFeedbackSettings::storageKey));
    EXPECT_EQ(KeyboardFeedbackSettings::load("../elsewhere"), settings);
}

// Seeded random damage to stored settings always loads some record without failing.
TEST_F(KeyboardFeedback, mutatedStoredDataLoadsSafely) {
    // Damage starts from a valid record, so many mutations get past the first characters and reach
    // the later stages of decoding.
    std::string valid = nlohmann::json(KeyboardFeedbackSettings{}).dump();
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        std::string text = valid;
        // The limit is drawn again at each check: the first edit happens in every round, and there
        // are at most three. The test for empty text protects the modulo below.
        for (int e = 0; e < 1 + static_cast<int>(random() % 3) && !text.empty(); ++e) {
            size_t at = random() % text.size();
            if (random() % 2) text[at] = static_cast<char>(random() % 256);
            else text.erase(at, 1 + random() % 6);
        }
        // Whatever load() returns is accepted; an exception or a crash would fail the test.
        storeRaw(text);
        (void)KeyboardFeedbackSettings::load(kGroup);
    }
}
