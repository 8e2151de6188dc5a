/*
 * Reads version and revision facts out of bundles on disk and reports unusable ones as values: an
 * empty optional, a problem code or a shorter list. Information files pass through one reader,
 * then one extractor of version text and build; the engine reader adds the identity, protocol and
 * minimum system checks on top. The folder scan leaves judging a bundle to the caller's function
 * and itself checks only the folder name and the order. No state is kept between calls, so each
 * call sees the files as they are then.
 */
#include "PinloomUpdates/release/EnginePackageFiles.h"

#include "PinloomCore/wire/WireCoding.h"
#include "PinloomCore/wire/WirePlist.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>

namespace pinloom::enginefiles {

namespace fs = std::filesystem;

namespace {

// Reading limits: one mebibyte for an information file, and 4096 bytes for a revision file, which
// needs only 64 digits and some white space.
constexpr size_t kMaxInfoFileBytes = size_t{1} << 20;
constexpr size_t kMaxRevisionFileBytes = 4096;
constexpr const char* kSpace = " \t\r\n\v\f";

// Both failures end as nullopt; `problem` may be null when the caller does not need the reason. A
// failed read keeps the platform's errno, while bytes that do not decode give EINVAL.
std::optional<WireValue> readInfoFile(const std::string& path, EngineInfo* problem) {
    std::string bytes;
    try {
        bytes = platform::readFileText(path, kMaxInfoFileBytes);
    } catch (const platform::PlatformError& error) {
        if (problem) *problem = {std::nullopt, EngineInfoProblem::unreadable, error.what(), error.errorNumber()};
        return std::nullopt;
    }
    try {
        return decodePlist(bytes);
    } catch (const std::exception& error) {
        if (problem)
            *problem = {std::nullopt, EngineInfoProblem::unreadable, path + " is not a property list: " + error.what(),
                        EINVAL};
        return std::nullopt;
    }
}

// Null when the list is not a dictionary, the key is absent or its value is not a string. The
// pointer leads into `plist`, which must outlive it.
const std::string* textOf(const WireValue& plist, std::string_view key) {
    const auto* object = plist.object();
    const auto* value = object ? object->find(key) : nullptr;
    return value ? value->string() : nullptr;
}

// Takes the version text unchecked, so "1.4" passes here; only the build is tested, and "0" or a
// text that is not a number gives nullopt.
std::optional<MacEngineVersion> releaseIn(const WireValue& plist) {
    const auto* version = textOf(plist, "CFBundleShortVersionString");
    const auto* buildText = textOf(plist, "CFBundleVersion");
    if (!version || !buildText) return std::nullopt;
    const auto build = parseDecimalKey(*buildText);
    if (!build || *build <= 0) return std::nullopt;
    return MacEngineVersion{*version, *build};
}

}  // namespace

bool isValidHostRevision(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> readHostRevision(const std::string& appBundle) {
    std::string text;
    try {
        text = platform::readFileText(appBundle + "/" + hostRevisionPath, kMaxRevisionFileBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return std::nullopt;
    // The search for the last character cannot fail, since a non-space one was found above. For 64
    // digits and a newline, first is 0 and last is 63, so 63 - 0 + 1 keeps 64 characters.
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    if (!isValidHostRevision(text)) return std::nullopt;
    return text;
}

std::optional<MacEngineVersion> readBundleRelease(const std::string& bundle) {
    const auto plist = readInfoFile(bundle + "/Contents/Info.plist", nullptr);
    return plist ? releaseIn(*plist) : std::nullopt;
}

EngineInfo readEngineInfo(const std::string& bundle, const std::optional<std::string>& runningSystem) {
    EngineInfo info;
    const auto plist = readInfoFile(bundle + "/Contents/Info.plist", &info);
    if (!plist) return info;
    // Set ahead of the checks so that each early return below already carries this reason.
    info.problem = EngineInfoProblem::notEngine;
    const auto* identifier = textOf(*plist, "CFBundleIdentifier");
    const auto* executable = textOf(*plist, "CFBundleExecutable");
    const auto* object = plist->object();
    const auto* protocol = object ? object->find("PinloomEngineProtocol") : nullptr;
    if (!identifier || *identifier != MacEnginePackage::bundleID || !executable || *executable != "PinloomEngine" ||
        !protocol || protocol->kind() != WireValue::Kind::integer || protocol->int64() != 2)
        return info;
    const auto release = releaseIn(*plist);
    // Here the strict form applies: "1.4" got through `releaseIn` but is refused, as an engine
    // needs exactly three numbers.
    if (!release || !MacEngineVersion::make(release->version, release->build)) return info;
    // A minimum that is not a version text is no minimum.
    if (const auto* minimum = textOf(*plist, "LSMinimumSystemVersion")) {
        const auto required = MacUpdateVersion::parse(*minimum, false);
        const auto running = MacUpdateVersion::parse(runningSystem.value_or(platform::systemVersion()), false);
        // Equal versions pass. A minimum of 13.0 on a running 12.6 is refused, on 13.0 it is
        // accepted. If the running version cannot be read as numbers, nothing is compared and the
        // engine is not refused here.
        if (required && running && *running < *required) {
            info.problem = EngineInfoProblem::needsNewerSystem;
            return info;
        }
    }
    info.release = release;
    return info;
}

std::vector<MacEnginePackage> installedEnginesIn(
    const std::string& root, const std::string& revision,
    const std::function<std::optional<MacEnginePackage>(const std::string& bundle)>& read) {
    std::vector<MacEnginePackage> packages;
    // Checked before the text becomes part of a path: 64 hexadecimal digits cannot contain a slash
    // or "..", so the scan starts directly below `root`.
    if (!isValidHostRevision(revision)) return packages;
    std::error_code error;
    fs::directory_iterator entries(fs::path(root) / revision, error);
    // A revision with no folder yet is an ordinary case and gives an empty list, not an exception.
    if (error) return packages;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        auto package = read((entry.path() / "PinloomEngine.app").string());
        if (!package) continue;
        // The folder must be named after the release inside it.
        if (name != package->release.version + "-build" + std::to_string(package->release.build)) continue;
        packages.push_back(std::move(*package));
    }
    // The operands are swapped to sort downwards, so the first element is the newest. Releases
    // that order the same keep the order in which the folder listed them.
    std::stable_sort(packages.begin(), packages.end(),
                     [&](const MacEnginePackage& a, const MacEnginePackage& b) { return b.release < a.release; });
    return packages;
}

}  // namespace pinloom::enginefiles
