/*
 * Builds the program path and the version values that engine selection compares, and posts the
 * notice of a new install.
 */
#include "PinloomUpdates/release/MacEnginePackage.h"

#include "PinloomCore/storage/DarwinNotification.h"

namespace pinloom {

std::string MacEnginePackage::executable() const {
    std::string path = url;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + std::string(executablePath);
}

// `number` is parsed from the member, not the parameter, which has been moved from; this relies on
// `version` being declared first.
MacEngineVersion::MacEngineVersion(std::string versionText, int64_t buildNumber)
    : version(std::move(versionText)),
      build(buildNumber),
      number(MacUpdateVersion::parse(version, false).value_or(MacUpdateVersion{})) {}

std::optional<MacEngineVersion> MacEngineVersion::make(std::string version, int64_t build) {
    if (build <= 0 || !MacUpdateVersion::parse(version, true)) return std::nullopt;
    return MacEngineVersion(std::move(version), build);
}

// 1.4.0 (57) sorts below 1.4.0 (60). The order is weak because differing texts may rank the same,
// while == also compares the text.
std::weak_ordering MacEngineVersion::operator<=>(const MacEngineVersion& other) const {
    if (const auto order = number <=> other.number; order != 0) return order;
    return build <=> other.build;
}

std::string MacEngineVersion::displayVersion() const { return version + " (" + std::to_string(build) + ")"; }

void MacEnginePackage::notifyInstalled() { DarwinNotificationBridge::post(updateNotification); }

}  // namespace pinloom
