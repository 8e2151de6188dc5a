/*
 * Finds the engine packages that belong to a bundle and checks an engine's signature. Both the
 * embedded engine and those in the engine folder become packages through readEnginePackage, which
 * yields nothing when no release can be read. Finding a package does not verify it;
 * SignedEngineCheck is a separate step.
 */
#include "PinloomUpdates/release/EngineInstallation.h"

#include "PinloomUpdates/release/EnginePackageFiles.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"

#include <algorithm>

namespace pinloom {

bool isValidHostRevision(const std::string& text) { return enginefiles::isValidHostRevision(text); }

std::optional<MacEnginePackage> readEnginePackage(const std::string& bundlePath) {
    const auto info = enginefiles::readEngineInfo(bundlePath);
    if (!info.release) return std::nullopt;
    return MacEnginePackage{bundlePath, *info.release};
}

BundleEngineInstallation::BundleEngineInstallation(std::string mainBundle, std::string engineFolder)
    : mainBundle_(std::move(mainBundle)), engineFolder_(std::move(engineFolder)) {}

std::optional<MacEnginePackage> BundleEngineInstallation::embedded() const {
    auto package = readEnginePackage(mainBundle_ + "/" + enginefiles::embeddedEnginePath);
    if (!package) return std::nullopt;
    // A bundle is consistent only when its engine is of exactly its own version and build.
    const auto host = enginefiles::readBundleRelease(mainBundle_);
    // A bundle at version 1.2 build 30 holding an engine at 1.2 build 31 yields nothing. The
    // version must also parse, so two equal but malformed versions do not count as a match.
    if (!host || !MacUpdateVersion::parse(host->version, false) || !(*host == package->release)) return std::nullopt;
    return package;
}

std::optional<std::string> BundleEngineInstallation::hostRevision() const {
    return enginefiles::readHostRevision(mainBundle_);
}

std::vector<MacEnginePackage> BundleEngineInstallation::installedEngines(const std::string& revision) const {
    return enginefiles::installedEnginesIn(engineFolder_, revision,
                                           [](const std::string& bundle) { return readEnginePackage(bundle); });
}

void SignedEngineCheck::verify(const MacEnginePackage& package, const std::string& identifier) const {
    // Checked before the exemption below, so the embedded engine needs the right identifier too.
    if (identifier != MacEnginePackage::bundleID)
        throw EngineSignatureError("engine package identifier " + identifier + " is not the engine's");
    // Compares the path strings exactly; another spelling of the same path goes through the full
    // verification.
    if (embeddedURL_ && package.url == *embeddedURL_) return;
    try {
        MacReleaseSignature::verify(package.url, identifier, false, roots_);
    } catch (const MacUpdateError& error) {
        // Gives callers the same error type as a wrong identifier; exceptions other than
        // MacUpdateError pass through unchanged.
        throw EngineSignatureError(error.what());
    }
}

}  // namespace pinloom
