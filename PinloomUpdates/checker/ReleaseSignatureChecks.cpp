/*
 * Forwards the installer check and the reading of the identity to the release code, and decides
 * here only whether an update may replace the engine alone. The trust roots given at construction
 * serve the installer check; the other two methods read the bundles without them.
 */
#include "PinloomUpdates/checker/ReleaseSignatureChecks.h"

#include "PinloomUpdates/release/EngineInstallation.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "PinloomUpdates/release/MacUpdateInstallation.h"

namespace pinloom {

void ReleaseSignatureChecks::verifyInstaller(const std::string& installerBundle) {
    MacReleaseSignature::verify(installerBundle, MacReleaseSignature::installerID, true, roots_);
}

MacEngineVersion ReleaseSignatureChecks::identity(const std::string& payloadBundle) {
    auto identity = MacUpdateInstallation::identity(payloadBundle);
    return {std::move(identity.version), identity.build};
}

bool ReleaseSignatureChecks::isEngineOnly(const std::string& payloadBundle, const std::string& installedBundle) {
    const BundleEngineInstallation installed(installedBundle);
    const auto installedRevision = installed.hostRevision();
    // A bundle without a revision matches nothing, so two bundles that both lack one still count
    // as different hosts.
    if (!installedRevision) return false;
    const auto payloadRevision = BundleEngineInstallation(payloadBundle).hostRevision();
    if (!payloadRevision || *payloadRevision != *installedRevision) return false;
    // Leaving the installed host in place is only sound when its own engine is intact.
    return installed.embedded().has_value();
}

}  // namespace pinloom
