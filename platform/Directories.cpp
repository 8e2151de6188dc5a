#include "platform/Directories.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pinloom::platform {

namespace {

std::optional<std::string> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;  // relative values are ignored
    return std::string(value);
}

std::string stripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool isPrivateDirectoryOfUser(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> homeDirectory() {
    if (auto home = absoluteVariable("HOME")) return stripTrailingSlashes(*home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr)
        return std::nullopt;
    if (result->pw_dir == nullptr || result->pw_dir[0] != '/') return std::nullopt;
    return stripTrailingSlashes(result->pw_dir);
}

std::optional<std::string> dataHomeDirectory() {
    if (auto data = absoluteVariable("XDG_DATA_HOME")) return stripTrailingSlashes(*data);
    if (auto home = homeDirectory()) return *home + "/.local/share";
    return std::nullopt;
}

std::string configHomeDirectory() {
    if (auto config = absoluteVariable("XDG_CONFIG_HOME")) return stripTrailingSlashes(*config);
    if (auto home = homeDirectory()) return *home + "/.config";
    return userTemporaryDirectory() + "/config";
}

std::string runtimeDirectory() {
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR")) {
        auto path = stripTrailingSlashes(*runtime);
        if (isPrivateDirectoryOfUser(path)) return path;
    }
    return userTemporaryDirectory();
}

std::string userTemporaryDirectory() {
    std::string base = "/tmp";
    if (auto tmp = absoluteVariable("TMPDIR")) base = stripTrailingSlashes(*tmp);
    const std::string path = base + "/pinloom-" + std::to_string(::getuid());
    // mkdir fails on an existing name, link or not, so the check below sees whatever is there.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw PlatformError("cannot create directory " + path, errno);
    if (!isPrivateDirectoryOfUser(path))
        throw PlatformError("refusing to use " + path + ": not a private directory of this user", EPERM);
    return path;
}

}  // namespace pinloom::platform
