/*
 * Replaces files through a temporary sibling and a rename, clears away temporaries that
 * interrupted writes left, and creates folders. A write first sweeps the destination's folder, at
 * a limited rate kept in a map shared by all threads, then fills, flushes and renames its
 * temporary. The sweep deletes by name, so the name test and the naming in the writer have to
 * change together. Errors travel as PlatformError, except from the noexcept functions, which
 * report through their return value.
 */
#include "platform/AtomicFile.h"

#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/PlatformError.h"
#include "platform/Uuid.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace pinloom::platform {

namespace {

// Read by whichever thread writes (a change queue has a writer thread of its own).
std::atomic<int> gInjectedWriteFailure{0};

// A bare name such as "a.txt" has an empty parent path, which open would refuse, so it becomes
// ".".
std::string parentOf(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// "<name>.tmp.<UUID>" with the UUID in the upper case that makeUuidString writes; the hidden form
// is the same with a leading full stop.
bool isTemporaryName(std::string_view name) {
    constexpr std::string_view marker = ".tmp.";
    constexpr size_t uuidLength = 36;
    // At least one character must stand before the marker, so the shortest accepted name has 1 + 5
    // + 36 = 42 characters.
    if (name.size() <= marker.size() + uuidLength) return false;
    const std::string_view uuid = name.substr(name.size() - uuidLength);
    auto parsed = Uuid::parse(uuid);
    // Comparing with the canonical spelling rejects a UUID that parses but is not written the way
    // makeUuidString writes it.
    if (!parsed || parsed->string() != uuid) return false;
    const std::string_view rest = name.substr(0, name.size() - uuidLength);
    if (!rest.ends_with(marker)) return false;
    const std::string_view base = rest.substr(0, rest.size() - marker.size());
    // A base of "." would be the hidden form of an empty name.
    return !base.empty() && base != ".";
}

// Sweeps a folder before a write into it unless this process did so recently: a queue folder is
// written at every commit and must not be listed each time.
void sweepBeforeWriting(const std::string& directory) {
    static std::mutex mutex;
    static std::map<std::string, std::chrono::steady_clock::time_point> lastSweep;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        // The time is recorded before the sweep and under the lock, so of two threads writing to
        // the same folder at once only one lists it.
        auto [it, inserted] = lastSweep.try_emplace(directory, now);
        if (!inserted) {
            if (now - it->second < std::chrono::seconds(kStaleTemporarySeconds)) return;
            it->second = now;
        }
    }
    // Runs after the lock is released, so a slow folder does not hold up writes elsewhere.
    removeStaleTemporaries(directory);
}

// Flushing a file covers its contents only. The new directory entry needs its own flush to outlast
// a power loss.
void fsyncDirectory(const std::string& dir) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return;
    ::fsync(fd.get());  // best effort: the rename itself already happened
}

}  // namespace

void setAtomicWriteFailureForTesting(int errorNumber) { gInjectedWriteFailure = errorNumber; }

void writeFileAtomically(const std::string& destination, std::span<const uint8_t> bytes, AtomicWriteOptions options) {
    sweepBeforeWriting(parentOf(destination));
    // A fresh UUID per call keeps concurrent writers of one destination from sharing a temporary;
    // O_EXCL below turns any clash into an error.
    std::string temporary = destination + ".tmp." + makeUuidString();
    if (options.hiddenTemporary) {
        auto slash = destination.rfind('/');
        // The dot goes in front of the file name, not the path: "/a/b" has its last slash at 2, so
        // the result is "/a/.b.tmp.<UUID>".
        size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        temporary.insert(nameStart, ".");
    }
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.permissions));
    if (!fd.valid()) throw PlatformError("cannot create " + temporary, errno);

    // Takes the error by value because closing and unlinking may overwrite errno. It throws, so no
    // caller continues past it.
    auto fail = [&](const std::string& what, int error) {
        fd.reset();
        ::unlink(temporary.c_str());
        throw PlatformError(what, error);
    };

    if (gInjectedWriteFailure != 0) fail("cannot write " + temporary, gInjectedWriteFailure);
    size_t written = 0;
    // write may accept fewer bytes than asked, so the loop continues from where it stopped. An
    // empty span skips the loop and leaves an empty file.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write " + temporary, errno);
        }
        written += static_cast<size_t>(n);
    }
    // The mode given to open was reduced by the umask. Setting it before the rename means the
    // destination never appears with another mode.
    if (::fchmod(fd.get(), options.permissions) != 0) fail("cannot set mode of " + temporary, errno);
    // Must come before the rename; otherwise a crash could leave the new name pointing at contents
    // that never reached the disk.
    if (::fsync(fd.get()) != 0) fail("cannot flush " + temporary, errno);
    if (int error = fd.close(); error != 0) fail("cannot close " + temporary, error);
    if (::rename(temporary.c_str(), destination.c_str()) != 0) fail("cannot replace " + destination, errno);
    fsyncDirectory(parentOf(destination));
}

void writeFileAtomically(const std::string& destination, std::string_view text, AtomicWriteOptions options) {
    writeFileAtomically(destination,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), options);
}

size_t removeStaleTemporaries(const std::string& directory, int64_t maxAgeSeconds) noexcept {
    // Held as a plain descriptor because fdopendir takes it over: closedir closes it, and only a
    // failed fdopendir leaves that to this function.
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    // The real-time clock is used because file modification times are on that clock.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const uid_t user = ::geteuid();
    size_t removed = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!isTemporaryName(name)) continue;
        struct stat st {};
        // A link is examined itself rather than its target, so it fails the regular-file test
        // below.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != user) continue;
        // With the default limit an age of exactly 600 seconds is kept and 601 goes. A
        // modification time in the future gives a negative age and is kept too.
        if (now.tv_sec - st.st_mtim.tv_sec <= maxAgeSeconds) continue;  // a writer may still own it
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    if (removed > 0) {
        static const Logger log("atomic-write");
        log.info("removed " + std::to_string(removed) + " temporary file(s) of interrupted writes in " + directory);
    }
    return removed;
}

int removeFile(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno; }

void ensureDirectory(const std::string& path, mode_t mode) {
    if (path.empty()) throw PlatformError("empty directory path", EINVAL);
    std::error_code ec;
    std::filesystem::path p(path);
    std::filesystem::path current;
    for (const auto& part : p) {
        current /= part;
        if (current.string() == "/" || std::filesystem::is_directory(current, ec)) continue;
        // EEXIST is tolerated because another process may create the folder between the test and
        // mkdir. If something other than a folder has the name, a later step or the final check
        // reports it.
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST)
            throw PlatformError("cannot create directory " + current.string(), errno);
    }
    if (!std::filesystem::is_directory(p, ec)) throw PlatformError("not a directory: " + path, ENOTDIR);
}

void ensurePrivateDirectory(const std::string& path) {
    ensureDirectory(path, 0700);
    // Both the inspection and the mode change use this descriptor, so they act on the same folder
    // even if the path is replaced in between.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return;  // a link: still usable as a folder, but whatever it points at is not ours to change
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_ISVTX) == 0 &&
        (st.st_mode & 077) != 0) {
        // Keeps only the owner's bits and adds none: 0755 becomes 0700 and 0550 becomes 0500.
        const mode_t narrowed = st.st_mode & 0700;
        if (::fchmod(fd.get(), narrowed) == 0) {
            static const Logger log("atomic-write");
            char modes[32];
            std::snprintf(modes, sizeof modes, "%04o to %04o", unsigned(st.st_mode & 07777), unsigned(narrowed));
            log.info("narrowed the mode of " + path + " from " + modes);
        }
    }
}

}  // namespace pinloom::platform
