// What the release, installer and engine-selection tests share to build bundles on disk: files with
// their modes, a bundle's information list, and a broker that runs the privileged scripts' test form
// as the current user.
#pragma once

#include "PinloomUpdates/release/MacAuthorizedReplacement.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace pinloom::testing {

inline void writeFile(const std::filesystem::path& path, const std::string& text,
                      std::filesystem::perms mode = std::filesystem::perms(0644)) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, mode);
}

// The information list of a bundle of `identifier` whose program is `executable`, speaking the
// engine interface 2; `extra` is more keys, written as they stand.
inline std::string bundleInfoList(std::string_view identifier, std::string_view executable, const std::string& version,
                                  int64_t build, const std::string& extra = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           std::string(identifier) +
           "</string>"
           "<key>CFBundleExecutable</key><string>" +
           std::string(executable) +
           "</string>"
           "<key>CFBundleShortVersionString</key><string>" +
           version +
           "</string>"
           "<key>CFBundleVersion</key><string>" +
           std::to_string(build) +
           "</string>"
           "<key>PinloomEngineProtocol</key><integer>2</integer>" +
           extra + "</dict></plist>\n";
}

// Runs the privileged scripts' test form as the current user, or answers as a person who declined.
class StubBroker final : public PrivilegeBroker {
public:
    bool decline = false;
    int calls = 0;
    Outcome run(const std::string& script, const std::vector<std::string>& arguments, double timeoutSeconds) override {
        ++calls;
        if (decline) return {126, "Error executing command as another user: Not authorized", Verdict::declined};
        std::vector<std::string> argv{"/bin/sh", "-c", script, "pinloom-install"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runWithOutput(argv, timeoutSeconds);
    }
};

}  // namespace pinloom::testing
