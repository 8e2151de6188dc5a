// The checks of an unpacked release through the release signatures: the installer bundle must be
// signed and notarised by a trusted root as the installer, the payload's identity is read from its
// information file, and an update needs only the engine when both bundles name the same host
// revision and the installed bundle's own engine is sound. Blocking; any thread.
#pragma once

#include "PinloomUpdates/checker/UpdateReleaseChecks.h"
#include "platform/codesign/CodeSignature.h"

namespace pinloom {

class ReleaseSignatureChecks final : public UpdateReleaseChecks {
public:
    explicit ReleaseSignatureChecks(platform::codesign::TrustRoots roots = platform::codesign::builtInTrustRoots())
        : roots_(std::move(roots)) {}

    void verifyInstaller(const std::string& installerBundle) override;
    MacEngineVersion identity(const std::string& payloadBundle) override;
    bool isEngineOnly(const std::string& payloadBundle, const std::string& installedBundle) override;

private:
    platform::codesign::TrustRoots roots_;
};

}  // namespace pinloom
