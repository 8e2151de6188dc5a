#include "platform/DirectoryListing.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <dirent.h>

namespace pinloom::platform {

std::vector<std::string> listDirectory(const std::string& directory, bool includeHidden) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) return {};
        throw PlatformError("cannot list " + directory, errno);
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!includeHidden && name.front() == '.') continue;
        names.push_back(std::move(name));
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) throw PlatformError("cannot list " + directory, error);
    return names;
}

}  // namespace pinloom::platform
