// The lifecycle of a real run: the desktop's input sources, the running input method processes and
// the registration tool, over the installer's system folders.
#pragma once

#include "PinloomInstaller/InstallerFlow.h"
#include "PinloomInstaller/InstallerLifecycle.h"

#include <memory>
#include <string>

namespace pinloom::installer {

std::unique_ptr<InstallerLifecycle> makeSystemLifecycle(const std::string& bundleID, const SystemPaths& paths,
                                                        const platform::codesign::TrustRoots& roots);

}  // namespace pinloom::installer
