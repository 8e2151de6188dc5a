// An installed or embedded engine package: the folder of the engine bundle and the release it holds.
// The runtime picks one and the engine worker starts the program inside it and checks that the
// program answering is of this release.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pinloom {

struct MacEngineVersion {
    std::string version;  // e.g. "1.4.0"
    int64_t build = 0;
    bool operator==(const MacEngineVersion&) const = default;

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
