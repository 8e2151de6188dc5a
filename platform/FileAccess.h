// Small file operations for callers that keep files of their own (change queues, journals): whether
// a path names something, renaming, and reading, emptying and appending through an open descriptor.
// Atomic replacement, mappings and listings are in AtomicFile.h, MappedFile.h and DirectoryListing.h.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/FileDescriptor.h"

namespace pinloom::platform {

// Whether `path` names a file or folder, following links: a link that leads nowhere names nothing,
// and so does a path that cannot be looked at. Never throws.
bool fileExists(const std::string& path) noexcept;
// Whether `path` names an entry of its folder, a link counted as itself wherever it leads. Never
// throws.
bool entryExists(const std::string& path) noexcept;
// Renames `from` to `to`, replacing a file at `to`; returns 0, or the errno of the failed rename
// (ENOENT when `from` is gone). Never throws.
int renameFile(const std::string& from, const std::string& to) noexcept;
// 0 when `path` names a folder (following links), ENOTDIR when it names something else, or the errno
// of the failed look-up. Never throws.
int folderStatus(const std::string& path) noexcept;
// Opens (creating with `permissions`) a file that only serves as a lock, never through a symbolic
// link; an invalid descriptor when it cannot be opened (errno says why). Never throws.
FileDescriptor openLockFile(const std::string& path, mode_t permissions = 0600) noexcept;

// Opens `path` for reading and appending, creating it with `permissions` when it is missing; throws
// PlatformError("cannot open <path>", errno).
FileDescriptor openForAppending(const std::string& path, mode_t permissions = 0600);
// The size of an open file, which is where the next append goes; throws PlatformError with errno.
int64_t fileSize(int fd);
// Up to `size` bytes from the start of an open file, fewer when it has become shorter; throws
// PlatformError with errno.
std::string readFromStart(int fd, size_t size);
// Empties an open file; throws PlatformError with errno.
void truncateFile(int fd);
// Writes all of `bytes` to a file opened for appending, so they go at its end whoever wrote last;
// throws PlatformError with errno.
void appendToFile(int fd, std::string_view bytes);

}  // namespace pinloom::platform
