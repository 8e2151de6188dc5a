// The checks of an unpacked release that the hand-off needs before it starts the installer: the
// installer bundle's signature, the identity of the input method it carries, and whether only the
// engine changed. They block and run off the main loop.
#pragma once

#include "PinloomUpdates/release/MacEnginePackage.h"

#include <string>

namespace pinloom {

class UpdateReleaseChecks {
public:
    virtual ~UpdateReleaseChecks() = default;
    // Throws MacUpdateError when the bundle's signature, identifier or notarisation is refused.
    virtual void verifyInstaller(const std::string& installerBundle) = 0;
    // The version and build the payload bundle carries; throws MacUpdateError when unreadable.
    virtual MacEngineVersion identity(const std::string& payloadBundle) = 0;
    // True when the payload differs from the installed bundle only in its engine.
    virtual bool isEngineOnly(const std::string& payloadBundle, const std::string& installedBundle) = 0;
};

}  // namespace pinloom
