// Puts a new input method bundle in place of the installed one so that the new copy reaches the
// target only complete and verified, and a failure anywhere up to and including the caller's
// activation brings the old copy back. Also reads a bundle's identity and serialises installs with a
// lock on the install folder. The installer supplies the steps only it knows (verify, prepare, a
// replacement with root rights, activate). A per-user copy that would shadow the system copy is
// parked beside itself while the system copy is installed or activated, and deleted once that
// worked. Synchronous; any thread.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pinloom::MacUpdateInstallation {

inline constexpr std::string_view bundleID = "mereloft.inputmethod.pinloom";
inline constexpr std::string_view bundleName = "PinloomIME.app";

// `folder` joined with "PinloomIME.app".
std::string target(const std::string& folder);

struct Identity {
    std::string version;  // as the bundle states it
    int64_t build = 0;
    bool operator==(const Identity&) const = default;
};

// Reads "Contents/Info.plist": the identifier must be the input method's, the version one to three
// numbers, the build a positive decimal. Throws PlatformError when unreadable and MacUpdateError
// invalidBundle "应用标识或构建号无效" otherwise.
Identity identity(const std::string& bundle);

// Another install holds the folder: the text users read, and the lock's errno.
class FolderBusyError : public std::runtime_error {
public:
    explicit FolderBusyError(int errorNumber)
        : std::runtime_error("安装目录正被使用，请稍后再试。"), errorNumber_(errorNumber) {}
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

// An exclusive, non-waiting lock on a folder, held until the descriptor closes. Throws
// FolderBusyError when another install holds it, PlatformError when the folder cannot be opened.
platform::FileDescriptor lockDirectory(const std::string& folder);

// The folder that holds both system roots (the input method's and the engines'): every install of
// the system copy or of an engine, whichever account runs it, holds its lock for the whole run.
std::string installTree(const std::string& inputMethodsRoot, const std::string& engineRoot);

// Locks `tree` for an install, without waiting. A first install finds no tree yet (it is made on
// the way) and locks the nearest folder above it that exists; an install that finds the tree locks
// it and also makes sure that no first install still holds the folder above it, so that the two
// exclude each other though they lock different folders. Throws as `lockDirectory`.
platform::FileDescriptor lockInstallTree(const std::string& tree);

// The caller's steps. `protectedReplacement`, when set, replaces the target with root rights (a
// source of nullopt removes the target). `repairing` names a per-user copy to migrate: it is parked
// during the install and deleted after success; `verifyUserCopy` judges it before it is moved (empty:
// its release signature as the input method, without a notarisation check). `checkpoint` is called
// with the name of each step that changes files ("copy", "exchange", "identity", "activate", "undo",
// "replace", "rollback", "park", "unpark") before it runs; it lets tests inject faults and is empty
// otherwise.
struct InstallSteps {
    std::function<void(const std::string& bundle)> verify;
    std::function<void()> prepare;
    std::function<void(const std::optional<std::string>& source, const std::string& target)> protectedReplacement;
    std::function<void(const std::string& target)> activate;
    std::function<void(std::string_view step)> checkpoint;
    std::optional<std::string> repairing;
    std::function<void(const std::string& bundle)> verifyUserCopy;
    // The install tree (`installTree`) whose lock the install holds; empty: the target's folder alone.
    std::optional<std::string> lockedTree;
};

// Installs `source` (which must carry `version` and `build`) at `target`. Refuses a target that is a
// link or holds a newer build. Errors of the steps are thrown unchanged after the rollback; when the
// rollback itself fails the error names the folder that keeps the other copy.
void install(const std::string& source, const std::string& target, const std::string& version, int64_t build,
             const InstallSteps& steps);

// Runs `activate` with the installed system copy while the per-user copy at `migrating` is parked;
// the per-user copy is deleted when `activate` succeeds and put back when it fails. A per-user copy
// newer than the system copy stays where it is and the call fails with the newer-version text.
// `checkpoint` sees "park" and "unpark" as in `install`. Throws PlatformError ENOENT when there is no
// system copy.
void activateSystemCopy(const std::string& systemCopy, const std::string& migrating,
                        const std::function<void(const std::string& bundle)>& verifyUserCopy,
                        const std::function<void(const std::string& systemCopy)>& activate,
                        const std::function<void(std::string_view step)>& checkpoint = {});

}  // namespace pinloom::MacUpdateInstallation
