/*
 * Reads engine packages and host revisions through the enginefiles helpers and judges whether they
 * fit together. readEnginePackage is the strict reader that throws when it gets no usable release;
 * embeddedEngine adds the comparison with the surrounding bundle. compatibleRevision and
 * installedEngines build on these two and turn their exceptions into a plain "no" or a skipped
 * entry.
 */
#include "PinloomInstaller/InstallerEngines.h"

#include "PinloomUpdates/release/EnginePackageFiles.h"
#include "PinloomUpdates/release/MacUpdateInstallation.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/PlatformError.h"

namespace pinloom::installer {

MacEnginePackage readEnginePackage(const std::string& bundle) {
    const auto info = enginefiles::readEngineInfo(bundle);
    // The two specific problems are told apart first; whatever is left without a release gets the
    // general message.
    if (!info.release && info.problem == enginefiles::EngineInfoProblem::unreadable)
        throw platform::PlatformError(info.detail, info.errorNumber);
    if (!info.release && info.problem == enginefiles::EngineInfoProblem::needsNewerSystem)
        throw MacUpdateError::invalidBundle("输入引擎需要较新的 Linux");
    if (!info.release) throw MacUpdateError::invalidBundle("输入引擎版本或通信协议不匹配");
    return {bundle, *info.release};
}

std::optional<std::string> hostRevision(const std::string& appBundle) {
    return enginefiles::readHostRevision(appBundle);
}

MacEnginePackage embeddedEngine(const std::string& appBundle) {
    auto package = readEnginePackage(appBundle + "/" + enginefiles::embeddedEnginePath);
    const auto host = MacUpdateInstallation::identity(appBundle);
    // Both parts must match: a 1.2.0 build 34 bundle holding a 1.2.0 build 33 engine is refused.
    if (package.release.version != host.version || package.release.build != host.build)
        throw MacUpdateError::invalidBundle("宿主与安装包内的输入引擎构建号不一致");
    return package;
}

std::optional<std::string> compatibleRevision(const std::string& source, const std::string& installed) {
    const auto installedRevision = hostRevision(installed);
    if (!installedRevision) return std::nullopt;
    const auto sourceRevision = hostRevision(source);
    if (!sourceRevision || *sourceRevision != *installedRevision) return std::nullopt;
    try {
        // Called for its checks alone; the package it returns is not needed.
        embeddedEngine(installed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return installedRevision;
}

std::vector<MacEnginePackage> installedEngines(const std::string& revision, const std::string& root) {
    return enginefiles::installedEnginesIn(root, revision,
                                           [](const std::string& bundle) -> std::optional<MacEnginePackage> {
                                               // One damaged package must not hide the others in
                                               // the listing.
                                               try {
                                                   return readEnginePackage(bundle);
                                               } catch (const std::exception&) {
                                                   return std::nullopt;
                                               }
                                           });
}

}  // namespace pinloom::installer
