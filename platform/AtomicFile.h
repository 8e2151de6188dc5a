// Whole-file replacement that readers never see half done: the bytes go to "<dest>.tmp.<UUID>" in the
// destination's folder, are flushed to disk, then renamed over the destination. On any failure the
// temporary file is removed, the old destination is left as it was, and PlatformError carries errno.
#pragma once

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
void writeFileAtomically(const std::string& destination, std::string_view text,
                         AtomicWriteOptions options = {});

// Creates `path` and missing parents with mode 0700 (per-user folders); throws PlatformError.
void ensureDirectory(const std::string& path, mode_t mode = 0700);

// Test hook: when set, the write step fails with this errno after the temporary file was created
// (simulates a full disk). 0 turns it off. Not thread-safe; for tests only.
void setAtomicWriteFailureForTesting(int errorNumber);

}  // namespace pinloom::platform
