// The tools the privileged scripts and the installer run (the signature checker and the registration
// tool) travel inside the input method's bundle and are installed beside the system folders with it.
#pragma once

#include "PinloomInstaller/InstallerFlow.h"

#include <array>
#include <string>

namespace pinloom::installer {

inline constexpr std::array<const char*, 2> installedToolNames{"pinloom-codesign", "pinloom-lsregister"};

// The folder the tools are installed in: the one that holds the registration tool.
std::string toolFolder(const SystemPaths& paths);

// Copies each tool found in "<bundle>/Contents/Helpers" into `folder` (made 0755 when missing), each
// replaced in one rename and left 0755. A bundle without a tool leaves that tool as it is. Throws
// PlatformError when a copy cannot be made.
void installTools(const std::string& bundle, const std::string& folder);

}  // namespace pinloom::installer
