// The process-wide journal and ranking totals, both in the "Diagnostics" folder of the shared directory,
// and the build they are stamped with.
#include "PinloomCore/diagnostics/InputDiagnostics.h"
#include "PinloomCore/diagnostics/RankingDiagnostics.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomCore/wire/WireError.h"
#include "PinloomCore/wire/WirePlist.h"
#include "platform/Log.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace pinloom {

namespace {

std::string sharedDiagnosticsDirectory() {
    try {
        auto base = SharedStorageLocations::defaultShared(PinloomSharedIdentifiers::appGroupID).baseDirectory();
        return (std::filesystem::path(base) / "Diagnostics").string();
    } catch (const platform::PlatformError& error) {
        // No safe place: every record then fails and is logged, nothing is written elsewhere.
        platform::Logger("Diagnostics").error(std::string("no shared directory for diagnostics: ") + error.what());
        return "";
    }
}

// The "CFBundleVersion" text of the bundle that holds the program at `executablePath`.
std::optional<std::string> bundleVersion(const std::string& executablePath) {
    const std::filesystem::path macOS = std::filesystem::path(executablePath).parent_path();
    const std::filesystem::path contents = macOS.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    try {
        const WireValue info = decodePlist(platform::readFileText((contents / "Info.plist").string()));
        const auto* object = info.object();
        const auto* version = object ? object->find("CFBundleVersion") : nullptr;
        if (version && version->string()) return *version->string();
    } catch (const platform::PlatformError&) {
    } catch (const WireError&) {}
    return std::nullopt;
}

}  // namespace

std::string InputDiagnostics::buildOfExecutable(const std::string& executablePath) {
    if (auto version = bundleVersion(executablePath); version && !version->empty()) return *version;
#ifdef PINLOOM_BUILD_NUMBER
    return buildFromVersion(std::string(PINLOOM_BUILD_NUMBER));
#else
    return buildFromVersion(std::nullopt);
#endif
}

std::string InputDiagnostics::programBuild() {
    // A new build of the package restarts the ranking totals, so the stamp follows what is installed.
    static const std::string build = [] {
        char self[PATH_MAX];
        return buildOfExecutable(::realpath("/proc/self/exe", self) ? self : "");
    }();
    return build;
}

const InputDiagnostics& InputDiagnostics::shared() {
    static const InputDiagnostics instance(sharedDiagnosticsDirectory());
    return instance;
}

RankingDiagnostics& RankingDiagnostics::shared() {
    // Never destroyed: callers on other threads may still count while the process exits.
    static RankingDiagnostics* instance = new RankingDiagnostics(InputDiagnostics::shared());
    return *instance;
}

}  // namespace pinloom
