// Read-only bytes of a file: a memory mapping for files nobody else rewrites, or a private copy for
// files another process may truncate (a mapping of a file that shrinks faults on access).
// Used by every dictionary reader; immutable after open and safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

namespace pinloom::platform {

// The most a reader of ours takes into memory from a file that the user or another process can
// write (queue files, logs, the personal dictionary): far above anything we write, far below what
// would hurt the process. Larger files are refused with EFBIG.
inline constexpr size_t kMaxUserFileBytes = size_t{64} << 20;

// Every open here is non-blocking and anything but a regular file (a FIFO, a device, a socket) is
// refused with ENOENT, so readers that treat a missing file as absent treat those the same way and
// never hang on a pipe or read a device without end.
class MappedFile {
public:
    enum class Mode {
        map,  // mmap the file; for read-only system resources
        copy,  // read the whole file into memory; for files in user-writable places
    };

    // Opens `path`; throws PlatformError when it cannot be opened or read, or (copy mode) when it
    // holds more than `maxCopyBytes`.
    static std::shared_ptr<const MappedFile> open(const std::string& path, Mode mode,
                                                  size_t maxCopyBytes = kMaxUserFileBytes);
    // Wraps bytes already in memory (tests, files built on the fly).
    static std::shared_ptr<const MappedFile> fromBytes(std::vector<uint8_t> bytes);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const uint8_t> bytes() const noexcept { return {data_, size_}; }
    const uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    const std::string& path() const noexcept { return path_; }

    // Lets go of the pages of a mapping that the process has touched, so that a reader which has
    // scanned the whole file once (a checksum, an index) keeps resident only what it reads again;
    // the next read of a page maps it again from the page cache, with the same bytes. Does nothing
    // for a private copy.
    void releaseResidentPages() const noexcept;

private:
    MappedFile() = default;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    std::vector<uint8_t> copy_;
    std::string path_;
};

// Opens a regular file for reading without blocking, for a reader that needs the descriptor itself
// (to lock it, say); throws PlatformError, with ENOENT when it is missing or not a regular file.
FileDescriptor openRegularFile(const std::string& path);
// Reads a whole file of at most `maxBytes`; throws PlatformError (EFBIG past the cap).
std::vector<uint8_t> readFileBytes(const std::string& path, size_t maxBytes = kMaxUserFileBytes);
// Reads a whole file as text; throws PlatformError as readFileBytes does.
std::string readFileText(const std::string& path, size_t maxBytes = kMaxUserFileBytes);

}  // namespace pinloom::platform
