/*
 * Ties bundles and running processes to a signing identity. A bundle check builds a requirement
 * from identifier, team and release marker and has the code signing library test the bundle
 * against it, turning refusals into user-readable errors. The process checks split the image path
 * into bundle and program name, then compare the digest of the running image with the one listed
 * in a signed manifest. They answer false when a path, manifest entry or digest cannot be had.
 */
#include "PinloomUpdates/release/MacReleaseSignature.h"

#include "PinloomUpdates/release/MacUpdateRelease.h"

#include <sys/stat.h>

namespace pinloom::MacReleaseSignature {

namespace codesign = platform::codesign;

namespace {

constexpr std::string_view kInputMethodID = "mereloft.inputmethod.pinloom";
constexpr std::string_view kProgramFolder = "/Contents/MacOS/";

// Trailing slashes are dropped first, so "/a/X.app/" gives "X.app" and not an empty name in the
// error texts.
std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The bundle and program name of a running image ".../X.app/Contents/MacOS/NAME".
std::optional<std::pair<std::string, std::string>> splitImage(const std::string& image) {
    // Linux adds this suffix to the image link once the file is unlinked, so the path no longer
    // names the program that is running.
    if (image.ends_with(" (deleted)")) return std::nullopt;
    // The last match counts, so a program in a bundle nested inside another yields the inner
    // bundle. A name that still contains a slash lies in a deeper folder and is refused.
    const size_t at = image.rfind(kProgramFolder);
    if (at == std::string::npos || at == 0) return std::nullopt;
    const std::string name = image.substr(at + kProgramFolder.size());
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    return std::make_pair(image.substr(0, at), name);
}

// The digest the bundle's signature lists for "Contents/MacOS/<name>".
std::optional<std::string> listedProgram(const codesign::Manifest& manifest, const std::string& name) {
    // An entry of another kind at the same path does not count; the digest must belong to a
    // program.
    const std::string path = "Contents/MacOS/" + name;
    for (const auto& entry : manifest.entries)
        if (entry.path == path && entry.kind == codesign::ManifestEntry::Kind::executable) return entry.value;
    return std::nullopt;
}

}  // namespace

std::string_view teamIdentifier() { return codesign::builtInTeamIdentifier(); }

std::string requirement(std::string_view identifier) {
    return codesign::Requirement{std::string(identifier), std::string(teamIdentifier()),
                                 std::string(codesign::releaseMarker)}
        .text();
}

void verify(const std::string& bundle, std::string_view identifier, bool assessGatekeeper,
            const codesign::TrustRoots& roots) {
    const std::string name = lastComponent(bundle);
    struct stat info {};
    if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) throw MacUpdateError::invalidBundle(name);
    const auto parsed = codesign::Requirement::parse(requirement(identifier));
    if (!parsed) throw MacUpdateError::codeSignVerificationFailed("无法创建签名要求");
    try {
        // The first pass leaves the notarisation ticket aside. The second one below asks for it,
        // so a bad signature and a missing ticket give the user different messages.
        codesign::verifyBundle(bundle, *parsed, roots, false);
    } catch (const codesign::CodeSignError& error) {
        throw MacUpdateError::codeSignVerificationFailed(name + " 的开发者签名无效（" + std::to_string(error.code()) +
                                                         "）");
    }
    if (assessGatekeeper) {
        try {
            codesign::verifyBundle(bundle, *parsed, roots, true);
        } catch (const codesign::CodeSignError&) {
            throw MacUpdateError::codeSignVerificationFailed("系统未接受 " + name + " 的公证");
        }
    }
}

bool isRunningInputMethod(pid_t pid, const codesign::TrustRoots& roots) {
    const auto image = codesign::processImagePath(pid);
    const auto parts = image ? splitImage(*image) : std::nullopt;
    if (!parts || parts->second != "PinloomIME") return false;
    try {
        verify(parts->first, kInputMethodID, false, roots);
    } catch (const std::exception&) {
        return false;
    }
    // A valid bundle on disk does not prove what the process runs, since the files may have been
    // replaced after it started. The digest of the running image must therefore equal the listed
    // one.
    const auto manifest = codesign::signedManifest(parts->first, roots);
    const auto listed = manifest ? listedProgram(*manifest, parts->second) : std::nullopt;
    const auto running = codesign::processImageDigest(pid);
    return listed && running && *listed == *running;
}

bool matchesInstalledImage(pid_t pid, const std::string& bundle, const codesign::TrustRoots& roots) {
    const auto image = codesign::processImagePath(pid);
    const auto parts = image ? splitImage(*image) : std::nullopt;
    if (!parts) return false;
    // The bundle on disk first, then the running process.
    const auto manifest = codesign::signedManifest(bundle, roots);
    // `bundle` need not be where the process was started from; only the program name is taken from
    // its path. A process still running the previous build after an update has another digest and
    // gives false.
    const auto listed = manifest ? listedProgram(*manifest, parts->second) : std::nullopt;
    if (!listed) return false;
    const auto running = codesign::processImageDigest(pid);
    return running && *listed == *running;
}

}  // namespace pinloom::MacReleaseSignature
