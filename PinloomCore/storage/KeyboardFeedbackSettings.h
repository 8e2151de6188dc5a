// The record of key-press feedback (sound and haptics), kept as JSON data under one key of the
// application group's settings so every program of the group reads the same values.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace pinloom {

enum class KeyboardSoundMode { systemThreeTone, systemInputClick };

std::string_view rawValue(KeyboardSoundMode mode);
std::optional<KeyboardSoundMode> keyboardSoundModeFromRawValue(std::string_view raw);
inline constexpr KeyboardSoundMode allKeyboardSoundModes[] = {KeyboardSoundMode::systemThreeTone,
                                                              KeyboardSoundMode::systemInputClick};

struct KeyboardHapticSettings {
    double characterIntensity = 0.55;
    double characterSharpness = 0.55;
    double spaceReturnDeleteIntensity = 0.5;
    double spaceReturnDeleteSharpness = 0.5;
    bool operator==(const KeyboardHapticSettings&) const = default;
};

struct KeyboardFeedbackSettings {
    static constexpr std::string_view storageKey = "com.pinloom.ime.feedbackSettings.v1";

    bool soundEnabled = true;
    bool hapticEnabled = true;
    KeyboardSoundMode soundMode = KeyboardSoundMode::systemInputClick;
    KeyboardHapticSettings haptics;
    bool operator==(const KeyboardFeedbackSettings&) const = default;

    // Sound and haptics on, input click, haptics 0.55, 0.55, 0.5, 0.5.
    static KeyboardFeedbackSettings defaultSettings() { return {}; }

    // The stored record of the suite (the standard settings when the suite name cannot be one), or
    // the default when nothing decodable is stored.
    static KeyboardFeedbackSettings load(std::string_view appGroupID);
    // Stores the record; a record that cannot be written as JSON (a haptic value that is not finite)
    // stores nothing. With `postNotification` it then posts the feedback-settings notice, also when
    // nothing was stored. Throws platform::PlatformError when the settings cannot be written.
    void save(std::string_view appGroupID, bool postNotification) const;
};

// Decoding needs "soundEnabled", "hapticEnabled" and a known "soundMode"; a missing "haptics" gives
// the default haptic values, a present one needs all four numbers.
void to_json(nlohmann::json& j, const KeyboardFeedbackSettings& settings);
void from_json(const nlohmann::json& j, KeyboardFeedbackSettings& settings);

}  // namespace pinloom
