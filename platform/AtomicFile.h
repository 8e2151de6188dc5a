// Whole-file replacement that readers never see half done: the bytes go to "<dest>.tmp.<UUID>" in the
// destination's folder, are flushed to disk, then renamed over the destination. On any failure the
// temporary file is removed, the old destination is left as it was, and PlatformError carries errno.
// A writer that is killed midway cannot remove its temporary file; the next write into that folder
// removes such leftovers once they are old enough that no live writer can still own them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pinloom::platform {

struct AtomicWriteOptions {
    mode_t permissions = 0600;  // mode of the new file
    // Names the temporary file ".<name>.tmp.<UUID>" instead, so listings that skip hidden entries
    // (such as a queue folder read by another process) never see it.
    bool hiddenTemporary = false;
};

void writeFileAtomically(const std::string& destination, std::span<const uint8_t> bytes,
                         AtomicWriteOptions options = {});
void writeFileAtomically(const std::string& destination, std::string_view text, AtomicWriteOptions options = {});

// Creates `path` and missing parents with mode 0700 (per-user folders); throws PlatformError.
void ensureDirectory(const std::string& path, mode_t mode = 0700);

// ensureDirectory with mode 0700, then takes the access of others away from the folder itself (never
// from its parents) when it is a real folder of this user, so a folder that an older build or a wide
// umask left open is private again. A link is not followed for that, and a folder of someone else
// or a sticky one (a temporary folder shared on purpose) is left as it is.
void ensurePrivateDirectory(const std::string& path);

// Removes the file at `path`; a missing file counts as removed. Returns 0, or the errno of the failed
// removal. Never throws.
int removeFile(const std::string& path) noexcept;

// A temporary file of ours whose last change is older than this is a leftover of a killed writer:
// a live writer refreshes the modification time with every write, and the largest file we write
// (a compiled dictionary of tens of megabytes) is written and flushed within seconds.
inline constexpr int64_t kStaleTemporarySeconds = 600;

// Removes the regular files of this user in `directory` that carry our temporary names
// ("<name>.tmp.<UUID>", ".<name>.tmp.<UUID>") and were last changed more than `maxAgeSeconds` ago;
// links and other entries are left alone. Returns how many went. Never throws. Every atomic write
// runs this on its folder, at most once per kStaleTemporarySeconds per folder and process.
size_t removeStaleTemporaries(const std::string& directory, int64_t maxAgeSeconds = kStaleTemporarySeconds) noexcept;

// Test hook: when set, the write step fails with this errno after the temporary file was created
// (simulates a full disk). 0 turns it off. Not thread-safe; for tests only.
void setAtomicWriteFailureForTesting(int errorNumber);

}  // namespace pinloom::platform
