// What the installer reads of engine packages: the engine embedded in an input method bundle, the
// host revision naming the engine interface a bundle speaks, whether an update may keep the installed
// program and replace only the engine, and the engine releases installed for a revision. Stateless;
// any thread.
#pragma once

#include "PinloomUpdates/release/MacEnginePackage.h"

#include <optional>
#include <string>
#include <vector>

namespace pinloom::installer {

// The engine bundle at `bundle`: the engine's identifier and program, protocol 2, a three-number
// version and a positive build. Throws PlatformError when its information file is unreadable,
// MacUpdateError invalidBundle "输入引擎需要较新的 Linux" when it needs a newer system than this
// one, and invalidBundle "输入引擎版本或通信协议不匹配" otherwise.
MacEnginePackage readEnginePackage(const std::string& bundle);

// "Contents/Resources/PinloomHostRevision" of an input method bundle when it holds 64 lowercase
// hexadecimal digits (surrounding white space aside); nullopt otherwise.
std::optional<std::string> hostRevision(const std::string& appBundle);

// The engine inside an input method bundle; it must carry the bundle's own version and build, else
// MacUpdateError invalidBundle "宿主与安装包内的输入引擎构建号不一致".
MacEnginePackage embeddedEngine(const std::string& appBundle);

// The revision `source` and `installed` share, when the installed program may stay and only the
// engine needs installing (its own embedded engine must be sound); nullopt otherwise.
std::optional<std::string> compatibleRevision(const std::string& source, const std::string& installed);

// The sound packages in "<root>/<revision>/<version>-build<build>/PinloomEngine.app", newest first.
std::vector<MacEnginePackage> installedEngines(const std::string& revision, const std::string& root);

}  // namespace pinloom::installer
