/*
 * Finds engine bundles on disk and decides which of them count as usable packages.
 * readEnginePackage checks a bundle's own Info.plist; the callers then compare it with its
 * surroundings, the embedded engine with the host's version and an installed one with its folder
 * name. A file that cannot be read or does not match makes the package absent instead of raising
 * an error. Signatures are a separate step in SignedEngineCheck, which reports a refusal by
 * throwing.
 */
#include "PinloomIME/runtime/EngineInstallation.h"

#include "PinloomCore/wire/WirePlist.h"
#include "PinloomCore/wire/WireCoding.h"
#include "PinloomSync/release/MacReleaseSignature.h"
#include "PinloomSync/release/MacUpdateRelease.h"
#include "platform/MappedFile.h"

#include <algorithm>
#include <filesystem>

namespace pinloom {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxInfoFileBytes = size_t{1} << 20;
constexpr size_t kMaxRevisionFileBytes = 4096;

// Splits at the dots, so "1.12.0" gives {1, 12, 0}. An empty part, as in "1..2" or "1.", or any
// character but a digit rejects the whole text.
std::optional<std::vector<int64_t>> versionNumbers(const std::string& text) {
    std::vector<int64_t> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Nine digits reach at most 999999999, so std::stoll below cannot overflow.
        if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return std::nullopt;
        parts.push_back(std::stoll(part));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// An unreadable file and a malformed one both give nullopt; callers cannot tell them apart.
std::optional<WireValue> readPlist(const std::string& path) {
    try {
        return decodePlist(platform::readFileText(path, kMaxInfoFileBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The result points into `plist` and is valid only while that value lives. Null when the root is
// not an object or the key is missing.
const std::string* stringKey(const WireValue& plist, std::string_view key) {
    const auto* object = plist.object();
    const auto* value = object ? object->find(key) : nullptr;
    return value ? value->string() : nullptr;
}

// Accepts only a version that versionNumbers can parse and a build above zero, so releases read
// from disk compare by number in isNewerRelease.
std::optional<MacEngineVersion> releaseOf(const WireValue& plist) {
    const auto* version = stringKey(plist, "CFBundleShortVersionString");
    const auto* buildText = stringKey(plist, "CFBundleVersion");
    if (!version || !buildText) return std::nullopt;
    const auto build = parseDecimalKey(*buildText);
    if (!build || *build <= 0 || !versionNumbers(*version)) return std::nullopt;
    return MacEngineVersion{*version, *build};
}

}  // namespace

// Compares versions component by component, then builds. 1.10 is newer than 1.9 because 10 > 9,
// although the text sorts the other way. Equal releases give false in both directions, as the sort
// in installedEngines requires.
bool isNewerRelease(const MacEngineVersion& candidate, const MacEngineVersion& than) {
    const auto a = versionNumbers(candidate.version);
    const auto b = versionNumbers(than.version);
    // A version that parses beats one that does not; when neither parses, the build alone decides.
    if (a.has_value() != b.has_value()) return a.has_value();
    if (a && *a != *b) {
        // Missing trailing components count as 0: 1.4 and 1.4.0 are the same version.
        const size_t n = std::max(a->size(), b->size());
        for (size_t i = 0; i < n; ++i) {
            const int64_t x = i < a->size() ? (*a)[i] : 0, y = i < b->size() ? (*b)[i] : 0;
            if (x != y) return x > y;
        }
    }
    return candidate.build > than.build;
}

// Accepts exactly 64 lowercase hexadecimal digits. The text becomes a folder name in
// installedEngines, so this also keeps slashes and dots out of that path.
bool isValidHostRevision(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// bundlePath is stored as given, without normalising; later comparisons of package paths are plain
// string comparisons.
std::optional<MacEnginePackage> readEnginePackage(const std::string& bundlePath) {
    const auto plist = readPlist(bundlePath + "/Contents/Info.plist");
    if (!plist) return std::nullopt;
    const auto* identifier = stringKey(*plist, "CFBundleIdentifier");
    const auto* executable = stringKey(*plist, "CFBundleExecutable");
    const auto* object = plist->object();
    const auto* protocol = object ? object->find("PinloomEngineProtocol") : nullptr;
    // The protocol must be stored as an integer: the string "2" is refused like a missing key.
    if (!identifier || *identifier != MacEnginePackage::bundleID || !executable || *executable != "PinloomEngine" ||
        !protocol || protocol->kind() != WireValue::Kind::integer || protocol->int64() != 2)
        return std::nullopt;
    const auto release = releaseOf(*plist);
    if (!release) return std::nullopt;
    return MacEnginePackage{bundlePath, *release};
}

BundleEngineInstallation::BundleEngineInstallation(std::string mainBundle, std::string engineFolder)
    : mainBundle_(std::move(mainBundle)), engineFolder_(std::move(engineFolder)) {}

std::optional<MacEnginePackage> BundleEngineInstallation::embedded() const {
    auto package = readEnginePackage(mainBundle_ + "/" + embeddedPath);
    if (!package) return std::nullopt;
    // A bundle is consistent only when its engine is of exactly its own version and build.
    const auto host = readPlist(mainBundle_ + "/Contents/Info.plist");
    // The same releaseOf reads both plists, so host and engine are held to the same rules before
    // they are compared.
    const auto hostRelease = host ? releaseOf(*host) : std::nullopt;
    if (!hostRelease || !(*hostRelease == package->release)) return std::nullopt;
    return package;
}

std::optional<std::string> BundleEngineInstallation::hostRevision() const {
    std::string text;
    try {
        text = platform::readFileText(mainBundle_ + "/" + hostRevisionPath, kMaxRevisionFileBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    // `first` was found, so the search from the end finds a character too. For " ab\n" first is 1
    // and the last match is 2, which gives length 2.
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (!isValidHostRevision(text)) return std::nullopt;
    return text;
}

std::vector<MacEnginePackage> BundleEngineInstallation::installedEngines(const std::string& revision) const {
    std::vector<MacEnginePackage> packages;
    if (!isValidHostRevision(revision)) return packages;
    std::error_code error;
    // With the error_code form a folder that does not exist gives an empty list, not an exception.
    fs::directory_iterator entries(fs::path(engineFolder_) / revision, error);
    if (error) return packages;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        auto package = readEnginePackage((entry.path() / "PinloomEngine.app").string());
        if (!package) continue;
        // The folder must be named after the release inside it.
        if (name != package->release.version + "-build" + std::to_string(package->release.build)) continue;
        packages.push_back(std::move(*package));
    }
    // Newest first, the order in which the runtime tries them. Directory order is unspecified, so
    // it must not be relied on.
    std::stable_sort(packages.begin(), packages.end(), [](const MacEnginePackage& a, const MacEnginePackage& b) {
        return isNewerRelease(a.release, b.release);
    });
    return packages;
}

void SignedEngineCheck::verify(const MacEnginePackage& package, const std::string& identifier) const {
    if (identifier != MacEnginePackage::bundleID)
        throw EngineSignatureError("engine package identifier " + identifier + " is not the engine's");
    // The embedded engine returns here without a signature check. The paths must be identical
    // strings; another spelling of the same path goes on to the check below.
    if (embeddedURL_ && package.url == *embeddedURL_) return;
    try {
        MacReleaseSignature::verify(package.url, identifier, false, roots_);
    } catch (const MacUpdateError& error) {
        // Callers see one exception type for a refused package, whichever step refused it.
        throw EngineSignatureError(error.what());
    }
}

}  // namespace pinloom
