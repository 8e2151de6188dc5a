#include "platform/AtomicFile.h"

#include "platform/PlatformError.h"
#include "platform/Uuid.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pinloom::platform {

namespace {

int gInjectedWriteFailure = 0;

std::string parentOf(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

void fsyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // best effort: the rename itself already happened
    ::close(fd);
}

}  // namespace

void setAtomicWriteFailureForTesting(int errorNumber) { gInjectedWriteFailure = errorNumber; }

void writeFileAtomically(const std::string& destination, std::span<const uint8_t> bytes,
                         AtomicWriteOptions options) {
    std::string temporary = destination + ".tmp." + makeUuidString();
    if (options.hiddenTemporary) {
        auto slash = destination.rfind('/');
        size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        temporary.insert(nameStart, ".");
    }
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.permissions);
    if (fd < 0) throw PlatformError("cannot create " + temporary, errno);

    auto fail = [&](const std::string& what, int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw PlatformError(what, error);
    };

    if (gInjectedWriteFailure != 0) fail("cannot write " + temporary, gInjectedWriteFailure);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write " + temporary, errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fchmod(fd, options.permissions) != 0) fail("cannot set mode of " + temporary, errno);
    if (::fsync(fd) != 0) fail("cannot flush " + temporary, errno);
    if (::close(fd) != 0) {
        fd = -1;
        fail("cannot close " + temporary, errno);
    }
    fd = -1;
    if (::rename(temporary.c_str(), destination.c_str()) != 0) fail("cannot replace " + destination, errno);
    fsyncDirectory(parentOf(destination));
}

void writeFileAtomically(const std::string& destination, std::string_view text, AtomicWriteOptions options) {
    writeFileAtomically(destination,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        options);
}

void ensureDirectory(const std::string& path, mode_t mode) {
    if (path.empty()) throw PlatformError("empty directory path", EINVAL);
    std::error_code ec;
    std::filesystem::path p(path);
    std::filesystem::path current;
    for (const auto& part : p) {
        current /= part;
        if (current.string() == "/" || std::filesystem::is_directory(current, ec)) continue;
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST)
            throw PlatformError("cannot create directory " + current.string(), errno);
    }
    if (!std::filesystem::is_directory(p, ec)) throw PlatformError("not a directory: " + path, ENOTDIR);
}

}  // namespace pinloom::platform
