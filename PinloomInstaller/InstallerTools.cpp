/*
 * Copies the helper programs a bundle carries into the folder that holds the configured
 * registration tool, so the path the installer runs and the place it copies to stay the same.
 */
#include "PinloomInstaller/InstallerTools.h"

#include "platform/AtomicFile.h"
#include "platform/MappedFile.h"

#include <filesystem>
#include <sys/stat.h>

namespace pinloom::installer {

namespace fs = std::filesystem;

namespace {

// The tools are small programs; anything larger is not one of them.
constexpr size_t kMaxToolBytes = size_t{256} << 20;

}  // namespace

std::string toolFolder(const SystemPaths& paths) { return fs::path(paths.lsregisterPath).parent_path().string(); }

void installTools(const std::string& bundle, const std::string& folder) {
    for (const char* name : installedToolNames) {
        const std::string source = bundle + "/Contents/Helpers/" + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link under a tool's name is passed over like
        // a missing file.
        if (::lstat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        platform::ensureDirectory(folder, 0755);
        platform::writeFileAtomically(folder + "/" + name, platform::readFileText(source, kMaxToolBytes),
                                      platform::AtomicWriteOptions{0755});
    }
}

}  // namespace pinloom::installer
