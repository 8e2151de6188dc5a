#include "PinloomCore/storage/KeyboardFeedbackSettings.h"

#include "PinloomCore/personal/JsonFields.h"
#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "platform/JsonLimits.h"
#include "platform/UserDefaults.h"

#include <cmath>

namespace pinloom {

namespace {

platform::UserDefaults suiteOrStandard(std::string_view name) {
    auto suite = platform::UserDefaults::suite(name);
    return suite ? *suite : platform::UserDefaults::standard();
}

}  // namespace

std::string_view rawValue(KeyboardSoundMode mode) {
    switch (mode) {
        case KeyboardSoundMode::systemThreeTone: return "systemThreeTone";
        case KeyboardSoundMode::systemInputClick: return "systemInputClick";
    }
    return "";
}

std::optional<KeyboardSoundMode> keyboardSoundModeFromRawValue(std::string_view raw) {
    for (auto mode : allKeyboardSoundModes)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

void to_json(nlohmann::json& j, const KeyboardFeedbackSettings& s) {
    j = nlohmann::json{
        {"soundEnabled", s.soundEnabled},
        {"hapticEnabled", s.hapticEnabled},
        {"soundMode", std::string(rawValue(s.soundMode))},
        {"haptics",
         {{"characterIntensity", s.haptics.characterIntensity},
          {"characterSharpness", s.haptics.characterSharpness},
          {"spaceReturnDeleteIntensity", s.haptics.spaceReturnDeleteIntensity},
          {"spaceReturnDeleteSharpness", s.haptics.spaceReturnDeleteSharpness}}},
    };
}

void from_json(const nlohmann::json& j, KeyboardFeedbackSettings& s) {
    using namespace json_fields;
    KeyboardFeedbackSettings decoded;
    decoded.soundEnabled = boolean(required(j, "soundEnabled"), "soundEnabled");
    decoded.hapticEnabled = boolean(required(j, "hapticEnabled"), "hapticEnabled");
    const auto& modeValue = required(j, "soundMode");
    auto mode = keyboardSoundModeFromRawValue(string(modeValue, "soundMode"));
    if (!mode) throw nlohmann::json::type_error::create(302, "unknown sound mode", &modeValue);
    decoded.soundMode = *mode;
    if (auto* h = optional(j, "haptics")) {
        decoded.haptics.characterIntensity = number(required(*h, "characterIntensity"), "characterIntensity");
        decoded.haptics.characterSharpness = number(required(*h, "characterSharpness"), "characterSharpness");
        decoded.haptics.spaceReturnDeleteIntensity =
            number(required(*h, "spaceReturnDeleteIntensity"), "spaceReturnDeleteIntensity");
        decoded.haptics.spaceReturnDeleteSharpness =
            number(required(*h, "spaceReturnDeleteSharpness"), "spaceReturnDeleteSharpness");
    }
    s = decoded;
}

KeyboardFeedbackSettings KeyboardFeedbackSettings::load(std::string_view appGroupID) {
    auto data = suiteOrStandard(appGroupID).data(storageKey);
    if (!data) return defaultSettings();
    try {
        return platform::parseJson(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))
            .get<KeyboardFeedbackSettings>();
    } catch (const nlohmann::json::exception&) {
        return defaultSettings();
    }
}

void KeyboardFeedbackSettings::save(std::string_view appGroupID, bool postNotification) const {
    const auto& h = haptics;
    bool encodable = std::isfinite(h.characterIntensity) && std::isfinite(h.characterSharpness) &&
                     std::isfinite(h.spaceReturnDeleteIntensity) && std::isfinite(h.spaceReturnDeleteSharpness);
    if (encodable) {
        std::string text = nlohmann::json(*this).dump();
        suiteOrStandard(appGroupID).setData(storageKey, std::vector<uint8_t>(text.begin(), text.end()));
    }
    if (postNotification) DarwinNotificationBridge::post(PinloomSharedIdentifiers::feedbackSettingsUpdatedNotification);
}

}  // namespace pinloom
