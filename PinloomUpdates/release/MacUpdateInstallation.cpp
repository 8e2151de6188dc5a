/*
 * Replaces an installed bundle in one of two ways and undoes the change by exceptions. install
 * takes the lock, checks the source and the present target, then hands over to installDirect,
 * which stages a copy beside the target and renames it, or to installProtected, which keeps a
 * backup and lets the caller's step replace the target. Both run their change inside
 * withRepairPreparation, which may park a per-user copy around it. Each layer catches a failure,
 * reverses only its own change and rethrows, so the layers unwind from the inside out. The lock
 * lives in a local of install and thus covers the rollback too.
 */
#include "PinloomUpdates/release/MacUpdateInstallation.h"

#include "PinloomCore/wire/WireCoding.h"
#include "PinloomCore/wire/WirePlist.h"
#include "PinloomUpdates/release/MacReleaseSignature.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/Directories.h"
#include "platform/MappedFile.h"
#include "platform/PlatformError.h"
#include "platform/Uuid.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pinloom::MacUpdateInstallation {

namespace fs = std::filesystem;
using platform::PlatformError;

namespace {

constexpr size_t kMaxInfoFileBytes = size_t{1} << 20;

[[noreturn]] void throwErrno(const std::string& what) {
    // errno is saved before strerror and the string building can change it. A zero would read as
    // success, so it becomes EIO.
    const int error = errno ? errno : EIO;
    throw PlatformError(what + ": " + std::strerror(error), error);
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".". A path that ends
// in a slash, such as "/a/b/", gives "/a/b", the folder itself.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// lstat looks at the entry itself, so a dangling link counts as existing. Only ENOENT means
// absent; other errors, such as a folder that may not be searched, throw rather than pass for a
// free place.
bool entryExists(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT) return false;
    throwErrno("cannot read " + path);
}

// The folder itself, or the nearest of its parents that exists.
std::string nearestExistingFolder(std::string folder) {
    while (!entryExists(folder) && folder != "/" && folder != ".") folder = parentOf(folder);
    // The loop ends at "/" or "." at the latest, since parentOf returns those two unchanged.
    return folder;
}

// Copies a tree without following any link in it; special files are refused.
void copyTree(const std::string& from, const std::string& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) throwErrno("cannot read " + from);
    if (S_ISLNK(info.st_mode)) {
        // One byte more than the link's size: if readlink fills the whole buffer, the link has
        // grown since lstat and its text may be cut off, so the copy fails.
        std::vector<char> text(static_cast<size_t>(info.st_size) + 1);
        const ssize_t n = ::readlink(from.c_str(), text.data(), text.size());
        if (n < 0 || static_cast<size_t>(n) >= text.size()) throwErrno("cannot read link " + from);
        if (::symlink(std::string(text.data(), static_cast<size_t>(n)).c_str(), to.c_str()) != 0)
            throwErrno("cannot make " + to);
    } else if (S_ISDIR(info.st_mode)) {
        // The owner can write to the new folder while it is being filled; the source's own mode,
        // which may be read-only, is set only after the children are in. mkdir fails when
        // something is already there, so two trees are not merged.
        if (::mkdir(to.c_str(), 0700) != 0) throwErrno("cannot make " + to);
        DIR* dir = ::opendir(from.c_str());
        if (!dir) throwErrno("cannot list " + from);
        // The names are gathered and the folder closed before the recursion, so that a deep tree
        // does not hold one directory stream open per level.
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const auto& name : names) copyTree(from + "/" + name, to + "/" + name);
        if (::chmod(to.c_str(), info.st_mode & 0777) != 0) throwErrno("cannot set the mode of " + to);
    } else if (S_ISREG(info.st_mode)) {
        platform::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!in.valid()) throwErrno("cannot open " + from);
        // O_EXCL makes the open fail if the name is taken, so an existing file is not overwritten.
        platform::FileDescriptor out(
            ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777));
        if (!out.valid()) throwErrno("cannot make " + to);
        std::vector<char> buffer(size_t{1} << 20);
        while (true) {
            const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwErrno("cannot read " + from);
            if (n == 0) break;
            // write may take fewer bytes than offered: of 1000 bytes it may accept 600, and the
            // next turn then offers the remaining 400 from offset 600.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) throwErrno("cannot write " + to);
                done += w;
            }
        }
        // The umask may have cleared bits when the file was made, such as 0775 turning into 0755
        // under umask 022, so the mode is set again. The mask 0777 leaves out the set-user-ID,
        // set-group-ID and sticky bits.
        if (::fchmod(out.get(), info.st_mode & 0777) != 0) throwErrno("cannot set the mode of " + to);
        // Some file systems report a failed write only at close, so the copy counts as complete
        // only after close gave no error. The number goes into errno because throwErrno reads it
        // from there.
        if (const int error = out.close()) {
            errno = error;
            throwErrno("cannot write " + to);
        }
    } else {
        throw PlatformError("cannot copy " + from + ": not a file, folder or link", EINVAL);
    }
}

// Runs in FolderGuard's destructor and in catch blocks, where a failed deletion must not replace
// the error already on its way. What cannot be deleted stays on disk.
void removeTree(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);  // does not follow links
}

// Swaps two paths, or moves `from` to `to` when nothing may be there.
void rename2(const std::string& from, const std::string& to, bool exchange) {
    // The exchange is atomic and needs both entries, so the target name is never missing in
    // between. Without it, RENAME_NOREPLACE fails if something has appeared at `to` since the
    // caller looked. Both forms work only within one file system.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0)
        throwErrno("cannot move " + from + " to " + to);
}

void checkReplacement(const std::string& installed, const std::string& version, int64_t build) {
    struct stat info {};
    if (::lstat(installed.c_str(), &info) != 0) throwErrno("cannot read " + installed);
    if (S_ISLNK(info.st_mode))
        throw MacUpdateError::invalidBundle("安装位置是符号链接，请在 Finder 中检查 " + installed);
    const Identity current = identity(installed);
    const auto newer = MacUpdateVersion::parse(version, false);
    const auto old = MacUpdateVersion::parse(current.version, false);
    if (!newer || !old || *newer < *old || (*newer == *old && build < current.build))
        throw MacUpdateError::invalidBundle("已有更新版本（" + installed + "），已保留该版本");
}

void step(const InstallSteps& steps, std::string_view name) {
    if (steps.checkpoint) steps.checkpoint(name);
}

// Reads the bundle at the target again after the move, so that the result on disk is judged and
// not the plan. The version is compared as text: "1.2" and "1.2.0" differ here.
void requireIdentity(const std::string& target, const std::string& version, int64_t build) {
    if (!(identity(target) == Identity{version, build})) throw MacUpdateError::invalidBundle("安装位置的构建号未更新");
}

// Removes a folder at the end of a call unless told to keep it.
struct FolderGuard {
    std::string path;
    bool keep = false;
    // An empty path means there is nothing to delete. The install bodies clear it when their mkdir
    // fails, so that a folder this call did not make is left alone.
    ~FolderGuard() {
        if (!keep && !path.empty()) removeTree(path);
    }
};

// For a missing entry the returned struct is all zeros, so callers must look at `exists` before
// they use it.
struct stat entryOf(const std::string& path, bool& exists) {
    struct stat info {};
    exists = ::lstat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) throwErrno("cannot read " + path);
    return info;
}

// Device and inode together identify an entry, however its path is spelled. The callers pass lstat
// results, so a link to a bundle does not count as the bundle itself.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Follows links in the part of the path that exists. If that fails, for instance in a loop of
// links, the path is only tidied as text.
std::string resolved(const std::string& path) {
    std::error_code error;
    const auto canonical = fs::weakly_canonical(path, error);
    return error ? fs::path(path).lexically_normal().string() : canonical.string();
}

using BundleStep = std::function<void(const std::string&)>;
using Checkpoint = std::function<void(std::string_view)>;

void checkpointAt(const Checkpoint& checkpoint, std::string_view name) {
    if (checkpoint) checkpoint(name);
}

// Moves the per-user copy aside (on its own file system, so the move is a rename) while `perform`
// runs, so that the system copy is the one the desktop finds. After success the parked copy is
// deleted; after a failure it goes back, or the error names where it waits.
void withParkedPersonalCopy(const std::string& userCopy, const std::string& systemApp, const BundleStep& verify,
                            const std::function<void()>& perform, const Checkpoint& checkpoint) {
    bool systemExists = false, userExists = false;
    const struct stat systemEntry = entryOf(systemApp, systemExists);
    struct stat userEntry = entryOf(userCopy, userExists);
    // With no per-user copy there is nothing to park. If both paths lead to the same entry,
    // parking would take away the system copy itself.
    if (!userExists || (systemExists && sameFile(systemEntry, userEntry))) return perform();

    const auto lock = lockDirectory(parentOf(userCopy));
    // Looked up again under the lock, since another install may have removed or replaced the copy
    // between the first look and the lock.
    userEntry = entryOf(userCopy, userExists);
    if (!userExists || (systemExists && sameFile(systemEntry, userEntry))) return perform();

    if (S_ISLNK(userEntry.st_mode)) {
        // A link to the system copy needs no check; neither does a dangling one.
        std::error_code error;
        const bool destinationExists = fs::exists(userCopy, error) && !error;
        const std::string destination = resolved(userCopy);
        // Passes the folder the link leads to and not the link, because checkReplacement refuses a
        // path that is itself a link.
        if (destinationExists && destination != resolved(systemApp)) verify(destination);
    } else {
        verify(userCopy);
    }

    const std::string parking = parentOf(userCopy) + "/.pinloom-parking-" + platform::makeUuidString();
    if (::mkdir(parking.c_str(), 0700) != 0) throwErrno("cannot make the parking folder");
    const std::string parked = parking + "/" + nameOf(userCopy);
    try {
        checkpointAt(checkpoint, "park");
        rename2(userCopy, parked, false);
    } catch (...) {
        // The copy was not moved, so the parking folder is still empty and can go.
        removeTree(parking);
        throw;
    }
    try {
        perform();
    } catch (const std::exception& failure) {
        // By now `perform` has reversed its own change as far as it could; this only returns the
        // per-user copy. The move does not overwrite, so if something new stands at the old place
        // it fails. The parking folder is then left on disk, since it holds the only copy, and the
        // error gives its path after the first failure's text.
        try {
            checkpointAt(checkpoint, "unpark");
            rename2(parked, userCopy, false);
        } catch (const std::exception&) {
            throw MacUpdateError::invalidBundle(std::string(failure.what()) + "。个人版备份位于 " + parked);
        }
        removeTree(parking);
        throw;
    }
    // The point of no return for the per-user copy: it is deleted only after `perform` came back
    // without an error.
    removeTree(parking);
}

BundleStep userCopyCheck(const InstallSteps& steps) {
    if (steps.verifyUserCopy) return steps.verifyUserCopy;
    return [](const std::string& bundle) { MacReleaseSignature::verify(bundle, bundleID, false); };
}

// Around either install body: with a per-user copy to migrate, the running input method is stopped
// first and the per-user copy is parked, after it proved no newer than the version being installed.
void withRepairPreparation(const std::string& target, const std::string& version, int64_t build,
                           const InstallSteps& steps, const std::function<void()>& body) {
    // With nothing to migrate the body runs as it is. The install bodies call prepare before their
    // change only when `repairing` is empty, so together with the call below it does not run twice
    // before the change.
    if (!steps.repairing) return body();
    if (steps.prepare) steps.prepare();
    const BundleStep verifyUserCopy = userCopyCheck(steps);
    withParkedPersonalCopy(
        *steps.repairing, target,
        [&](const std::string& copy) {
            // The version comes before the signature, so a per-user copy that is newer fails with
            // the newer-version text and stays where it is.
            checkReplacement(copy, version, build);
            verifyUserCopy(copy);
        },
        body, steps.checkpoint);
}

void installDirect(const std::string& source, const std::string& target, const std::string& version, int64_t build,
                   bool existed, const InstallSteps& steps) {
    // The staging folder lies beside the target because the later rename cannot cross file
    // systems.
    FolderGuard staging{parentOf(target) + "/.pinloom-update-" + platform::makeUuidString()};
    if (::mkdir(staging.path.c_str(), 0700) != 0) {
        staging.path.clear();
        throwErrno("cannot make the staging folder");
    }
    const std::string staged = staging.path + "/" + nameOf(target);
    step(steps, "copy");
    copyTree(source, staged);
    // Verifies the staged copy rather than the source, so the bytes that were checked are the ones
    // moved into place. prepare follows only after that, and a bad bundle fails before it is
    // called.
    if (steps.verify) steps.verify(staged);
    if (steps.prepare && !steps.repairing) steps.prepare();

    withRepairPreparation(target, version, build, steps, [&] {
        step(steps, "exchange");
        // After an exchange the staged path holds the old bundle, and the guard deletes it once
        // everything below has succeeded. Without an old bundle this is a plain move and the
        // staging folder is left empty.
        rename2(staged, target, existed);
        try {
            step(steps, "identity");
            requireIdentity(target, version, build);
            step(steps, "activate");
            if (steps.activate) steps.activate(target);
        } catch (const std::exception& failure) {
            // Set before the undo is tried: until it succeeds, the staging folder may hold the
            // only old copy and must outlive this call.
            staging.keep = true;
            try {
                step(steps, "undo");
                // The same flag reverses the same move: an exchange swaps the two back, and a
                // first install returns to staging, leaving the target absent as before.
                rename2(target, staged, existed);
            } catch (const std::exception&) {
                // The first error says what went wrong; the folder keeps the other copy.
                throw MacUpdateError::invalidBundle(
                    std::string(failure.what()) + "。" +
                    (existed ? "旧版备份位于 " + staged : "请在 Finder 中检查 " + target));
            }
            // The old copy is back at the target and staging holds only the failed new one, which
            // may be deleted.
            staging.keep = false;
            throw;
        }
    });
}

void replaceProtected(const std::string& source, const std::string& target, const std::string& version, int64_t build,
                      bool existed, const InstallSteps& steps, FolderGuard& backup, const std::string& backupCopy,
                      const std::optional<Identity>& previous);

void installProtected(const std::string& source, const std::string& target, const std::string& version, int64_t build,
                      bool existed, const InstallSteps& steps) {
    // Nothing is staged on this path; protectedReplacement gets the source itself, so the source
    // is what has to pass.
    if (steps.verify) steps.verify(source);
    FolderGuard backup{platform::userTemporaryDirectory() + "/" + platform::makeUuidString()};
    if (::mkdir(backup.path.c_str(), 0700) != 0) {
        backup.path.clear();
        throwErrno("cannot make the backup folder");
    }
    const std::string backupCopy = backup.path + "/" + nameOf(target);
    std::optional<Identity> previous;
    if (existed) {
        step(steps, "copy");
        // The old bundle is copied and not moved, so it stays in use at the target until the
        // replacement runs.
        copyTree(target, backupCopy);
        // Reading the identity from the backup also proves, before anything changes, that the
        // backup can be read. replaceProtected later compares the target with it.
        previous = identity(backupCopy);
        if (steps.prepare && !steps.repairing) steps.prepare();
    }
    withRepairPreparation(target, version, build, steps, [&] {
        replaceProtected(source, target, version, build, existed, steps, backup, backupCopy, previous);
    });
}

void replaceProtected(const std::string& source, const std::string& target, const std::string& version, int64_t build,
                      bool existed, const InstallSteps& steps, FolderGuard& backup, const std::string& backupCopy,
                      const std::optional<Identity>& previous) {
    // Separates two kinds of failure: while it is false, the target may or may not have been
    // touched; once true, it has certainly been replaced and needs a rollback.
    bool replaced = false;
    try {
        step(steps, "replace");
        steps.protectedReplacement(source, target);
        replaced = true;
        step(steps, "identity");
        requireIdentity(target, version, build);
        // The caller's step did the copying, so its result is verified and not just the source.
        if (steps.verify) steps.verify(target);
        // When an old copy existed or a per-user copy is being migrated, prepare has already run
        // once before the replacement, so it must tolerate a second call.
        if (steps.prepare) steps.prepare();
        step(steps, "activate");
        if (steps.activate) steps.activate(target);
    } catch (const std::exception& failure) {
        if (existed) {
            if (!replaced) {
                // The old copy may still be intact; any doubt counts as changed.
                bool intact = false;
                try {
                    // `previous` is set whenever `existed` is true, so it can be read here. The
                    // old copy counts as intact only if it still has the same identity and passes
                    // verify; then nothing is rolled back and the guard removes the backup.
                    intact = identity(target) == *previous;
                    if (intact && steps.verify) steps.verify(target);
                } catch (const std::exception&) {
                    intact = false;
                }
                if (intact) throw;
            }
            // Kept before the rollback starts, so that a rollback that fails leaves the backup on
            // disk for the error to name. It is released again below once the old copy is back.
            backup.keep = true;
            try {
                step(steps, "rollback");
                steps.protectedReplacement(backupCopy, target);
            } catch (const std::exception&) {
                throw MacUpdateError::invalidBundle(std::string(failure.what()) + "。" + "旧版备份位于 " + backupCopy);
            }
            backup.keep = false;
            throw;
        }
        // A first install that left nothing at the target needs no rollback. Otherwise the
        // incomplete bundle is removed by passing no source.
        if (!entryExists(target)) throw;
        try {
            step(steps, "rollback");
            steps.protectedReplacement(std::nullopt, target);
        } catch (const std::exception&) {
            throw MacUpdateError::invalidBundle(std::string(failure.what()) + "。" + "请在 Finder 中检查 " + target);
        }
        throw;
    }
}

}  // namespace

std::string target(const std::string& folder) { return folder + "/" + std::string(bundleName); }

Identity identity(const std::string& bundle) {
    const std::string text = platform::readFileText(bundle + "/Contents/Info.plist", kMaxInfoFileBytes);
    WireValue plist;
    try {
        plist = decodePlist(text);
    } catch (const std::exception& error) {
        throw PlatformError(bundle + "/Contents/Info.plist is not a property list: " + error.what(), EINVAL);
    }
    const auto invalid = [] { return MacUpdateError::invalidBundle("应用标识或构建号无效"); };
    const auto* object = plist.object();
    if (!object) throw invalid();
    // Gives a pointer into `plist`, or null for a missing key, so the single condition below can
    // test presence and content together.
    const auto text_ = [&](std::string_view key) -> const std::string* {
        const auto* value = object->find(key);
        return value ? value->string() : nullptr;
    };
    const auto* identifier = text_("CFBundleIdentifier");
    const auto* version = text_("CFBundleShortVersionString");
    const auto* buildText = text_("CFBundleVersion");
    if (!identifier || *identifier != bundleID || !version || !MacUpdateVersion::parse(*version, false) || !buildText ||
        buildText->empty())
        throw invalid();
    const auto build = parseDecimalKey(*buildText);
    if (!build || *build <= 0) throw invalid();
    return {*version, *build};
}

platform::FileDescriptor lockDirectory(const std::string& folder) {
    // The lock belongs to this open descriptor and ends when it closes. O_CLOEXEC keeps a program
    // started meanwhile from inheriting the descriptor and holding the lock longer.
    platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) throwErrno("cannot open " + folder);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno ? errno : EIO;
        throw FolderBusyError(error);
    }
    return fd;
}

std::string installTree(const std::string& inputMethodsRoot, const std::string& engineRoot) {
    const fs::path inputs = fs::path(inputMethodsRoot).lexically_normal();
    const fs::path engines = fs::path(engineRoot).lexically_normal();
    fs::path tree;
    // Compares whole path components, not characters: "/a/bc/x" and "/a/bd/y" share "/a" and not
    // "/a/b". Both paths were normalised first, so "." and ".." do not hide a match; links are not
    // resolved.
    for (auto a = inputs.begin(), b = engines.begin(); a != inputs.end() && b != engines.end() && *a == *b; ++a, ++b)
        tree /= *a;
    return tree.empty() ? std::string("/") : fs::path(tree).lexically_normal().string();
}

platform::FileDescriptor lockInstallTree(const std::string& tree) {
    if (!entryExists(tree)) return lockDirectory(nearestExistingFolder(tree));
    auto lock = lockDirectory(tree);
    // A first install that began before the tree was made holds the folder above it.
    const std::string above = parentOf(tree);
    // The root is its own parent. Probing it would clash with the exclusive lock just taken,
    // because flock treats two separate opens as rivals even within one process.
    if (above != tree) {
        platform::FileDescriptor probe(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!probe.valid()) throwErrno("cannot open " + above);
        // A shared lock fails only while someone holds the exclusive one, so several probes do not
        // disturb each other. The probe closes at the end of this block; only the lock on the tree
        // is returned.
        if (::flock(probe.get(), LOCK_SH | LOCK_NB) != 0) {
            const int error = errno ? errno : EIO;
            throw FolderBusyError(error);
        }
    }
    return lock;
}

void install(const std::string& source, const std::string& target, const std::string& version, int64_t build,
             const InstallSteps& steps) {
    // The lock comes first: the folders made below are part of what it guards.
    platform::FileDescriptor lock;
    if (steps.lockedTree) lock = lockInstallTree(*steps.lockedTree);
    std::error_code error;
    std::string lockedFolder = parentOf(target);
    fs::create_directories(lockedFolder, error);
    if (error && steps.protectedReplacement && !entryExists(lockedFolder)) {
        // A first install through the privileged replacement, into a folder this account cannot
        // make: the script makes it. Until then the nearest folder that exists is locked instead.
        lockedFolder = nearestExistingFolder(lockedFolder);
    } else if (error) {
        throw PlatformError("cannot make " + parentOf(target) + ": " + error.message(), error.value());
    }
    // Without a tree to lock, the target's folder can be locked only now, after it was made.
    // Whichever lock was taken is held until install returns.
    if (!steps.lockedTree) lock = lockDirectory(lockedFolder);
    // Checked before anything at the target is touched, and as exact text for the version.
    if (!(identity(source) == Identity{version, build}))
        throw MacUpdateError::invalidBundle("安装包版本与更新说明不符");
    // Determined under the lock, since the rest depends on it: exchange or plain move, backup or
    // none, restore or remove.
    const bool existed = entryExists(target);
    if (existed) checkReplacement(target, version, build);
    if (steps.protectedReplacement) installProtected(source, target, version, build, existed, steps);
    else installDirect(source, target, version, build, existed, steps);
}

void activateSystemCopy(const std::string& systemCopy, const std::string& migrating,
                        const std::function<void(const std::string& bundle)>& verifyUserCopy,
                        const std::function<void(const std::string& systemCopy)>& activate,
                        const std::function<void(std::string_view step)>& checkpoint) {
    if (!entryExists(systemCopy)) throw PlatformError("no installed copy at " + systemCopy, ENOENT);
    InstallSteps steps;
    steps.verifyUserCopy = verifyUserCopy;
    const BundleStep check = userCopyCheck(steps);
    withParkedPersonalCopy(
        migrating, systemCopy,
        [&](const std::string& copy) {
            // Here the installed system copy plays the part of the new version: a per-user copy of
            // the same or an older version may be parked and later deleted, a newer one stops the
            // call before it is moved.
            const Identity installed = identity(systemCopy);
            checkReplacement(copy, installed.version, installed.build);
            check(copy);
        },
        [&] {
            if (activate) activate(systemCopy);
        },
        checkpoint);
}

}  // namespace pinloom::MacUpdateInstallation
