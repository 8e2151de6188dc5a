#include "PinloomUpdates/release/MacEnginePackage.h"

#include "PinloomCore/storage/DarwinNotification.h"

namespace pinloom {

std::string MacEnginePackage::executable() const {
    std::string path = url;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + std::string(executablePath);
}

std::string MacEngineVersion::displayVersion() const { return version + " (" + std::to_string(build) + ")"; }

void MacEnginePackage::notifyInstalled() { DarwinNotificationBridge::post(updateNotification); }

}  // namespace pinloom
