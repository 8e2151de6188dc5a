/*
 * Keeps no state between calls: each one goes back to the settings or the file. The flag and the
 * profile are independent, so load, save and reset work the same whether calibration is on or off.
 * Changes to either go out under one notice name, which does not tell a receiver which of the two
 * changed.
 */
#include "PinloomCore/storage/TouchCalibrationStore.h"

#include "PinloomCore/storage/DarwinNotification.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "platform/AtomicFile.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/UserDefaults.h"

namespace pinloom {

namespace {

// Reader and writer both pick their settings here, so they follow the same fallback.
platform::UserDefaults calibrationDefaults() {
    auto suite = platform::UserDefaults::suite(PinloomSharedIdentifiers::appGroupID);
    return suite ? *suite : platform::UserDefaults::standard();
}

}  // namespace

bool TouchCalibrationPreference::isEnabled() {
    const auto defaults = calibrationDefaults();
    // An absent key has to be told apart from a stored false, because only the absent one means
    // on.
    if (!defaults.object(key)) return true;
    return defaults.boolean(key);
}

void TouchCalibrationPreference::setEnabled(bool enabled) {
    calibrationDefaults().setBoolean(key, enabled);
    DarwinNotificationBridge::post(didChangeNotification);
}

TouchCalibrationProfile TouchCalibrationStore::load(const SharedStorageLocations& locations) {
    // Two orientations of 26 keys take a few kilobytes; a file far past that is not a profile. The
    // platform read neither blocks on a FIFO nor reads a device, which both come back as missing.
    constexpr size_t maxFileBytes = size_t{1} << 20;
    std::string text;
    try {
        text = platform::readFileText(locations.touchCalibrationURL(), maxFileBytes);
    } catch (const platform::PlatformError&) {
        return TouchCalibrationProfile::empty();
    }
    return TouchCalibrationProfile::decode(text).value_or(TouchCalibrationProfile::empty());
}

void TouchCalibrationStore::save(const TouchCalibrationProfile& profile, const SharedStorageLocations& locations,
                                 bool postNotification) {
    const std::string& path = locations.touchCalibrationURL();
    const auto slash = path.find_last_of('/');
    // "/a/b.json" gives the folder "/a"; "b.json" has no slash and "/b.json" has it at 0, where
    // the cut would leave an empty path.
    if (slash != std::string::npos && slash > 0) platform::ensureDirectory(path.substr(0, slash));
    const std::string text = profile.encode();
    platform::writeFileAtomically(path, text, platform::AtomicWriteOptions{0600, false});
    // Posted last, so a receiver that reloads at once finds the new profile.
    if (postNotification) DarwinNotificationBridge::post(TouchCalibrationPreference::didChangeNotification);
}

void TouchCalibrationStore::reset(const SharedStorageLocations& locations) {
    const std::string& path = locations.touchCalibrationURL();
    if (const int error = platform::removeFile(path); error != 0)
        throw platform::PlatformError("cannot remove the touch calibration " + path, error);
    DarwinNotificationBridge::post(TouchCalibrationPreference::didChangeNotification);
}

}  // namespace pinloom
