#include "PinloomInstaller/InstallerEngines.h"

#include "PinloomCore/wire/WireCoding.h"
#include "PinloomCore/wire/WirePlist.h"
#include "PinloomSync/release/MacUpdateInstallation.h"
#include "PinloomSync/release/MacUpdateRelease.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace pinloom::installer {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxInfoFileBytes = size_t{1} << 20;
constexpr size_t kMaxRevisionFileBytes = 4096;

bool isRevision(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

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
    const std::string path = bundle + "/Contents/Info.plist";
    const std::string bytes = platform::readFileText(path, kMaxInfoFileBytes);
    WireValue plist;
    try {
        plist = decodePlist(bytes);
    } catch (const std::exception& error) {
        throw platform::PlatformError(path + " is not a property list: " + error.what(), EINVAL);
    }
    const auto mismatch = [] { return MacUpdateError::invalidBundle("输入引擎版本或通信协议不匹配"); };
    const auto* object = plist.object();
    if (!object) throw mismatch();
    const auto text = [&](std::string_view key) -> const std::string* {
        const auto* value = object->find(key);
        return value ? value->string() : nullptr;
    };
    const auto* identifier = text("CFBundleIdentifier");
    const auto* executable = text("CFBundleExecutable");
    const auto* protocol = object->find("PinloomEngineProtocol");
    const auto* version = text("CFBundleShortVersionString");
    const auto* buildText = text("CFBundleVersion");
    if (!identifier || *identifier != MacEnginePackage::bundleID || !executable || *executable != "PinloomEngine" ||
        !protocol || protocol->kind() != WireValue::Kind::integer || protocol->int64() != 2 || !version || !buildText)
        throw mismatch();
    const auto build = parseDecimalKey(*buildText);
    if (!build || !MacUpdateVersion::parse(*version, true) || *build <= 0) throw mismatch();
    return {bundle, {*version, *build}};
}

std::optional<std::string> hostRevision(const std::string& appBundle) {
    std::string text;
    try {
        text = platform::readFileText(appBundle + "/Contents/Resources/PinloomHostRevision", kMaxRevisionFileBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
    if (!isRevision(text)) return std::nullopt;
    return text;
}

MacEnginePackage embeddedEngine(const std::string& appBundle) {
    auto package = readEnginePackage(appBundle + "/Contents/Helpers/PinloomEngine.app");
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
    std::vector<MacEnginePackage> packages;
    if (!isRevision(revision)) return packages;
    std::error_code error;
    fs::directory_iterator entries(fs::path(root) / revision, error);
    if (error) return packages;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        try {
            auto package = readEnginePackage((entry.path() / "PinloomEngine.app").string());
            // The folder must be named after the release inside it.
            if (name != package.release.version + "-build" + std::to_string(package.release.build)) continue;
            packages.push_back(std::move(package));
        } catch (const std::exception&) {
        }
    }
    std::stable_sort(packages.begin(), packages.end(), [](const MacEnginePackage& a, const MacEnginePackage& b) {
        return isLowerRelease(b.release, a.release);
    });
    return packages;
}

}  // namespace pinloom::installer
