// The process-wide journal and ranking totals, both in the "Diagnostics" folder of the shared directory.
#include "PinloomCore/diagnostics/InputDiagnostics.h"
#include "PinloomCore/diagnostics/RankingDiagnostics.h"
#include "PinloomCore/storage/SharedStorageLocations.h"
#include "platform/Log.h"
#include "platform/PlatformError.h"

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

}  // namespace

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
