#include "platform/FileAccess.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pinloom::platform {

bool fileExists(const std::string& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int folderStatus(const std::string& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

FileDescriptor openLockFile(const std::string& path, mode_t permissions) noexcept {
    return FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, permissions));
}

bool entryExists(const std::string& path) noexcept {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int renameFile(const std::string& from, const std::string& to) noexcept {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

FileDescriptor openForAppending(const std::string& path, mode_t permissions) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, permissions));
    if (!fd.valid()) throw PlatformError("cannot open " + path, errno);
    return fd;
}

int64_t fileSize(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) throw PlatformError("cannot seek", errno);
    return static_cast<int64_t>(size);
}

std::string readFromStart(int fd, size_t size) {
    std::string content(size, '\0');
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PlatformError("cannot read", errno);
        }
        if (n == 0) break;  // shorter than it was a moment ago
        done += static_cast<size_t>(n);
    }
    content.resize(done);
    return content;
}

void truncateFile(int fd) {
    if (::ftruncate(fd, 0) != 0) throw PlatformError("cannot truncate", errno);
}

void appendToFile(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PlatformError("cannot append", errno);
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace pinloom::platform
