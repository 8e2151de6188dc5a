// An installed or embedded engine package: the folder of the engine bundle and the release it holds.
// The runtime picks one and the engine worker starts the program inside it and checks that the
// program answering is of this release.
#pragma once

#include "PinloomUpdates/release/MacUpdateRelease.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pinloom {

// The version of one build: the text as its bundle states it, the build number, and the text read as
// numbers. Releases are ordered by the numbers, then by the build; the text is never compared for
// order. The installer and the runtime both order releases by this alone.
struct MacEngineVersion {
    std::string version;  // e.g. "1.4.0"
    int64_t build = 0;
    MacUpdateVersion number;

    MacEngineVersion() = default;
    // Any bundle's version (an input method may state "1.4"): `number` is the text read as one to
    // three numbers, all zero when it is not such a text.
    MacEngineVersion(std::string version, int64_t build);
    // An engine's version: none unless the text is exactly three numbers and the build is above 0.
    static std::optional<MacEngineVersion> make(std::string version, int64_t build);

    bool operator==(const MacEngineVersion&) const = default;
    std::weak_ordering operator<=>(const MacEngineVersion& other) const;

    // "1.4.0 (57)".
    std::string displayVersion() const;
};

struct MacEnginePackage {
    std::string url;  // the engine bundle folder (".../PinloomEngine.app")
    MacEngineVersion release;

    static constexpr std::string_view bundleID = "mereloft.pinloom.macengine";
    static constexpr std::string_view updateNotification = "mereloft.pinloom.macEngineDidInstall";
    // The program inside the bundle folder.
    static constexpr std::string_view executablePath = "Contents/MacOS/PinloomEngine";

    std::string executable() const;

    // Tells running input methods that an engine release was installed, so they choose their engine
    // again.
    static void notifyInstalled();

    bool operator==(const MacEnginePackage&) const = default;
};

}  // namespace pinloom
