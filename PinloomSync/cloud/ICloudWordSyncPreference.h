// The iCloud word-sync switch: one user setting that the cloud store asks before every call to the
// server, that the sync cycle reports as its paused notice and that the settings window shows.
#pragma once

#include "platform/UserDefaults.h"

#include <stdexcept>
#include <string_view>

namespace pinloom {

namespace ICloudWordSyncPreference {
inline constexpr std::string_view key = "PinloomICloudWordSyncEnabled";
inline constexpr std::string_view pausedStatus = "云端同步已关闭";

// The Boolean stored under `key`; true when the key is absent or holds anything but a Boolean.
// Never throws: an unreadable settings file reads as absent.
bool isEnabled(const platform::UserDefaults& defaults);
// The same in the standard settings.
bool isEnabled();
// Stores a Boolean in the standard settings; throws PlatformError when it cannot be written.
void setEnabled(bool enabled);
}  // namespace ICloudWordSyncPreference

// A cloud step was attempted while the switch is off.
class ICloudWordSyncPaused : public std::runtime_error {
public:
    ICloudWordSyncPaused() : std::runtime_error(std::string(ICloudWordSyncPreference::pausedStatus)) {}
};

}  // namespace pinloom
