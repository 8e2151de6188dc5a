// A package folder holding the stand-in engine program of the tests, and a shared directory with the
// file that tells it how to behave.
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "PinloomCore/storage/SharedStorageLocations.h"
#include "PinloomUpdates/release/MacEnginePackage.h"

namespace pinloom {

// A package folder holding the stand-in engine, and a shared directory with its behaviour file.
class FakePackage {
public:
    explicit FakePackage(const std::string& conf, MacEngineVersion release = {"1.0.0", 1}) {
        static int counter = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("pinloom-worker-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(root_);
        const std::filesystem::path bundle = root_ / "PinloomEngine.app";
        std::filesystem::create_directories(bundle / "Contents/MacOS");
        std::filesystem::create_directories(root_ / "shared");
        std::filesystem::copy_file(std::string(PINLOOM_BINARY_DIR) + "/bin/pinloom-fake-engine", executable());
        for (const auto& p : {root_, bundle, bundle / "Contents", bundle / "Contents/MacOS", root_ / "shared"})
            ::chmod(p.c_str(), 0755);
        ::chmod(executable().c_str(), 0755);
        std::ofstream(root_ / "shared/fake-engine.conf") << conf;
        package_ = MacEnginePackage{bundle.string(), std::move(release)};
    }
    ~FakePackage() { std::filesystem::remove_all(root_); }

    const MacEnginePackage& package() const { return package_; }
    SharedStorageLocations locations() const { return SharedStorageLocations((root_ / "shared").string()); }
    std::filesystem::path executable() const { return root_ / "PinloomEngine.app/Contents/MacOS/PinloomEngine"; }
    std::filesystem::path root() const { return root_; }

    // The action names the engine received, in order.
    std::vector<std::string> received() const {
        std::ifstream in(root_ / "shared/fake-engine.log");
        std::vector<std::string> names;
        for (std::string line; std::getline(in, line);) names.push_back(line);
        return names;
    }

private:
    std::filesystem::path root_;
    MacEnginePackage package_;
};

// True when this process has no child left, running or unreaped.
inline bool noChildren() {
    int status;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// True when `pid` has exited (reaped or not) or never was.
inline bool isZombieOrGone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.empty()) return true;
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

}  // namespace pinloom
