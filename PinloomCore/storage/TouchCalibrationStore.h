// Where the touch calibration lives between sessions: the on/off setting in the application group's
// settings and the profile file of the shared directory, each announcing its changes to the other
// processes. The profile itself is the decoders' plain value.
#pragma once

#include <string_view>

#include "PinloomCore/touch/TouchCalibration.h"

namespace pinloom {

class SharedStorageLocations;

// Whether touch calibration is on, in the application group's settings (the standard settings when
// that suite cannot be opened). On unless set otherwise. Any thread.
namespace TouchCalibrationPreference {
inline constexpr std::string_view key = "pinloom.touchCalibrationEnabled.v1";
inline constexpr std::string_view didChangeNotification = "mereloft.pinloom.darwin.touchCalibrationDidChange";
bool isEnabled();
// Stores the value, then posts `didChangeNotification`, also when the value did not change. Throws
// platform::PlatformError when the setting cannot be stored.
void setEnabled(bool enabled);
}  // namespace TouchCalibrationPreference

// The profile file of the shared directory. Any thread; writers of several processes are not
// coordinated: the last replacement wins, and readers see the old or the new file, never a part.
namespace TouchCalibrationStore {
// The stored profile, or the empty profile when the file is missing or cannot be read or decoded.
TouchCalibrationProfile load(const SharedStorageLocations& locations);
// Replaces the file (mode 0600) in one rename, creating its folder; with `postNotification`, posts
// the calibration notice after the file was replaced. Throws platform::PlatformError of the failing
// step and then leaves the previous file as it was and posts nothing.
void save(const TouchCalibrationProfile& profile, const SharedStorageLocations& locations, bool postNotification);
// Removes the file (a missing one counts as removed), then posts the notice. Throws
// platform::PlatformError of the failed removal and then posts nothing.
void reset(const SharedStorageLocations& locations);
}  // namespace TouchCalibrationStore

}  // namespace pinloom
