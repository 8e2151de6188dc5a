#include "PinloomUpdates/release/EngineInstallation.h"

#include "PinloomUpdates/release/EnginePackageFiles.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"

#include <algorithm>

namespace pinloom {

namespace {

std::optional<std::vector<int64_t>> versionNumbers(const std::string& text) {
    std::vector<int64_t> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return std::nullopt;
        parts.push_back(std::stoll(part));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

bool isNewerRelease(const MacEngineVersion& candidate, const MacEngineVersion& than) {
    const auto a = versionNumbers(candidate.version);
    const auto b = versionNumbers(than.version);
    if (a.has_value() != b.has_value()) return a.has_value();
    if (a && *a != *b) {
        // Missing trailing components count as 0: 1.4 and 1.4.0 are the same version.
        const size_t n = std::max(a->size(), b->size());
        for (size_t i = 0; i < n; ++i) {
            const int64_t x = i < a->size() ? (*a)[i] : 0, y = i < b->size() ? (*b)[i] : 0;
            if (x != y) return x > y;
        }
    }
    return candidate.build > than.build;
}

bool isValidHostRevision(const std::string& text) { return enginefiles::isValidHostRevision(text); }

std::optional<MacEnginePackage> readEnginePackage(const std::string& bundlePath) {
    const auto info = enginefiles::readEngineInfo(bundlePath);
    if (!info.release || !versionNumbers(info.release->version)) return std::nullopt;
    return MacEnginePackage{bundlePath, *info.release};
}

BundleEngineInstallation::BundleEngineInstallation(std::string mainBundle, std::string engineFolder)
    : mainBundle_(std::move(mainBundle)), engineFolder_(std::move(engineFolder)) {}

std::optional<MacEnginePackage> BundleEngineInstallation::embedded() const {
    auto package = readEnginePackage(mainBundle_ + "/" + enginefiles::embeddedEnginePath);
    if (!package) return std::nullopt;
    // A bundle is consistent only when its engine is of exactly its own version and build.
    const auto host = enginefiles::readBundleRelease(mainBundle_);
    if (!host || !versionNumbers(host->version) || !(*host == package->release)) return std::nullopt;
    return package;
}

std::optional<std::string> BundleEngineInstallation::hostRevision() const {
    return enginefiles::readHostRevision(mainBundle_);
}

std::vector<MacEnginePackage> BundleEngineInstallation::installedEngines(const std::string& revision) const {
    return enginefiles::installedEnginesIn(
        engineFolder_, revision, [](const std::string& bundle) { return readEnginePackage(bundle); },
        [](const MacEngineVersion& a, const MacEngineVersion& b) { return isNewerRelease(b, a); });
}

void SignedEngineCheck::verify(const MacEnginePackage& package, const std::string& identifier) const {
    if (identifier != MacEnginePackage::bundleID)
        throw EngineSignatureError("engine package identifier " + identifier + " is not the engine's");
    if (embeddedURL_ && package.url == *embeddedURL_) return;
    try {
        MacReleaseSignature::verify(package.url, identifier, false, roots_);
    } catch (const MacUpdateError& error) {
        throw EngineSignatureError(error.what());
    }
}

}  // namespace pinloom
