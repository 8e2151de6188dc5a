// The files that describe engine packages, read the same way by the input method and the installer:
// an engine bundle's information file, the host revision file of an input method bundle, and the
// folder of engine releases installed for a revision. What counts as a sound version text is the
// caller's to decide. Stateless; any thread.
#pragma once

#include "PinloomUpdates/release/MacEnginePackage.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pinloom::enginefiles {

// Where the parts sit inside an input method bundle.
inline constexpr const char* embeddedEnginePath = "Contents/Helpers/PinloomEngine.app";
inline constexpr const char* hostRevisionPath = "Contents/Resources/PinloomHostRevision";

// True for exactly 64 characters 0-9 a-f.
bool isValidHostRevision(const std::string& text);

// The host revision file of `appBundle` when it holds a valid revision (white space around it
// aside); nullopt when it is missing, unreadable or malformed.
std::optional<std::string> readHostRevision(const std::string& appBundle);

// The version text (as written) and build of any bundle's information file; nullopt when the file is
// unreadable, either key is missing, or the build is not a positive decimal number.
std::optional<MacEngineVersion> readBundleRelease(const std::string& bundle);

// Why an engine bundle's information file gave no release.
enum class EngineInfoProblem {
    unreadable,  // missing, too large, or not a property list
    notEngine,  // another identifier or program, a protocol other than 2, or no sound version and build
    needsNewerSystem,  // its "LSMinimumSystemVersion" is above the running system's version
};

// The release named by the information file of the engine bundle at `bundle`: its identifier and
// program must be the engine's, its protocol 2, its version three numbers and its build a positive
// decimal number; a minimum system version it states (one to three numbers) must not be above
// `runningSystem` (default: platform::systemVersion()). The version text is returned as written.
struct EngineInfo {
    std::optional<MacEngineVersion> release;
    EngineInfoProblem problem = EngineInfoProblem::unreadable;  // when there is no release
    std::string detail;  // what the reader said, for unreadable
    int errorNumber = 0;  // and its errno (EINVAL: not a list)
};
EngineInfo readEngineInfo(const std::string& bundle, const std::optional<std::string>& runningSystem = std::nullopt);

// The packages "<root>/<revision>/<version>-build<build>/PinloomEngine.app" that `read` accepts and
// whose folder is named after the release inside, newest release first. Hidden entries and an
// invalid revision give nothing.
std::vector<MacEnginePackage> installedEnginesIn(
    const std::string& root, const std::string& revision,
    const std::function<std::optional<MacEnginePackage>(const std::string& bundle)>& read);

}  // namespace pinloom::enginefiles
