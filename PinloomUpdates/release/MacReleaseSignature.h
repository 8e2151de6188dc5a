// The signature checks of the release's bundles: a bundle on disk must be signed by a trusted root
// with the expected identifier and the maker's team, and a running process must be a genuine input
// method, or run exactly the build installed at a path. The update checker, the engine selection, the
// installer and the privileged scripts (through pinloom-codesign) apply them. Nothing is cached.
// Any thread.
#pragma once

#include "platform/codesign/CodeSignature.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace pinloom::MacReleaseSignature {

inline constexpr std::string_view installerID = "mereloft.pinloom.installer";
inline constexpr std::string_view installerName = "安装岚枢码双拼.app";
inline constexpr std::string_view payloadPath = "Contents/Helpers/PinloomIME.app";

// The maker's team identifier, fixed in the build.
std::string_view teamIdentifier();
// The requirement text for a signing identifier.
std::string requirement(std::string_view identifier);

// Throws MacUpdateError invalidBundle (carrying the bundle's name) when there is no bundle at the
// path, codeSignVerificationFailed with "<name> 的开发者签名无效（<status>）" when its signature,
// identifier, team, files or nested bundles are refused, and with "系统未接受 <name> 的公证" when
// `assessGatekeeper` asks for a notarisation ticket that is missing or not by a root.
void verify(const std::string& bundle, std::string_view identifier, bool assessGatekeeper,
            const platform::codesign::TrustRoots& roots = platform::codesign::builtInTrustRoots());

// True when the process runs ".../Contents/MacOS/PinloomIME" of a bundle that passes `verify` for the
// input method's identifier, and the image it runs is the one that bundle's signature lists.
bool isRunningInputMethod(pid_t pid,
                          const platform::codesign::TrustRoots& roots = platform::codesign::builtInTrustRoots());

// True when the bundle at `bundle` is signed by a root and the image the process runs is the
// program its signature lists under the process's own program name.
bool matchesInstalledImage(pid_t pid, const std::string& bundle,
                           const platform::codesign::TrustRoots& roots = platform::codesign::builtInTrustRoots());

}  // namespace pinloom::MacReleaseSignature
