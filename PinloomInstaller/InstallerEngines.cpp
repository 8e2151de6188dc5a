#include "PinloomInstaller/InstallerEngines.h"

#include "PinloomUpdates/release/EnginePackageFiles.h"
#include "PinloomUpdates/release/MacUpdateInstallation.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/PlatformError.h"


namespace pinloom::installer {

namespace {

MacUpdateVersion numberOf(const MacEngineVersion& release) {
    return MacUpdateVersion::parse(release.version, true).value_or(MacUpdateVersion{});
}

}  // namespace

bool isLowerRelease(const MacEngineVersion& a, const MacEngineVersion& b) {
    const auto x = numberOf(a), y = numberOf(b);
    if (x != y) return x < y;
    return a.build < b.build;
}

MacEnginePackage readEnginePackage(const std::string& bundle) {
    const auto info = enginefiles::readEngineInfo(bundle);
    if (!info.release && info.problem == enginefiles::EngineInfoProblem::unreadable)
        throw platform::PlatformError(info.detail, info.errorNumber);
    if (!info.release || !MacUpdateVersion::parse(info.release->version, true))
        throw MacUpdateError::invalidBundle("输入引擎版本或通信协议不匹配");
    return {bundle, *info.release};
}

std::optional<std::string> hostRevision(const std::string& appBundle) { return enginefiles::readHostRevision(appBundle); }

MacEnginePackage embeddedEngine(const std::string& appBundle) {
    auto package = readEnginePackage(appBundle + "/" + enginefiles::embeddedEnginePath);
    const auto host = MacUpdateInstallation::identity(appBundle);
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
        embeddedEngine(installed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return installedRevision;
}

std::vector<MacEnginePackage> installedEngines(const std::string& revision, const std::string& root) {
    return enginefiles::installedEnginesIn(
        root, revision,
        [](const std::string& bundle) -> std::optional<MacEnginePackage> {
            try {
                return readEnginePackage(bundle);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        isLowerRelease);
}

}  // namespace pinloom::installer
