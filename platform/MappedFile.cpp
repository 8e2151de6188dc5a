/*
 * Gets the bytes of regular files into memory, by a mapping or by a copy. The functions that take
 * a path go through openRegular, which returns the descriptor with its fstat result; readAll then
 * copies under a byte cap, or MappedFile::open maps the file. In a MappedFile, data_ and size_
 * describe the bytes whichever way they came, while mapping_ is set only for a real mapping and
 * decides what the destructor and releaseResidentPages do.
 */
#include "platform/MappedFile.h"

#include "platform/FileDescriptor.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pinloom::platform {

namespace {

[[noreturn]] void throwTooLarge(const std::string& path, size_t maxBytes) {
    throw PlatformError("file larger than " + std::to_string(maxBytes) + " bytes: " + path, EFBIG);
}

// Opens a regular file for reading without ever blocking on a FIFO or a device, and returns its
// status. Anything else reads as missing.
FileDescriptor openRegular(const std::string& path, struct stat& st) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.get() < 0) throw PlatformError("cannot open " + path, errno);
    // The status comes from the open descriptor, not the path, so the file that is checked is the
    // one that is read even if the path is replaced meanwhile.
    if (::fstat(file.get(), &st) != 0) throw PlatformError("cannot stat " + path, errno);
    if (!S_ISREG(st.st_mode)) throw PlatformError("not a regular file: " + path, ENOENT);
    return file;
}

// Reads to the end, refusing more than `maxBytes` even when the file grows while it is read.
std::vector<uint8_t> readAll(int fd, const struct stat& st, const std::string& path, size_t maxBytes) {
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > maxBytes) throwTooLarge(path, maxBytes);
    std::vector<uint8_t> out;
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PlatformError("cannot read " + path, errno);
        }
        if (n == 0) break;
        // out.size() never exceeds maxBytes, so the subtraction cannot wrap. With a cap of 100 and
        // 90 bytes held, a read of 10 is kept and one of 11 throws.
        if (static_cast<size_t>(n) > maxBytes - out.size()) throwTooLarge(path, maxBytes);
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

}  // namespace

std::shared_ptr<const MappedFile> MappedFile::open(const std::string& path, Mode mode, size_t maxCopyBytes) {
    struct stat st {};
    FileDescriptor file = openRegular(path, st);

    std::shared_ptr<MappedFile> result(new MappedFile());
    result->path_ = path;
    // mmap rejects a length of zero, so a file of size 0 takes the copy path in either mode. That
    // also picks up content from files that merely report size 0; the caller's cap applies only in
    // copy mode.
    if (mode == Mode::copy || st.st_size == 0) {
        result->copy_ = readAll(file.get(), st, path, mode == Mode::copy ? maxCopyBytes : SIZE_MAX);
        result->data_ = result->copy_.data();
        result->size_ = result->copy_.size();
        return result;
    }
    size_t size = static_cast<size_t>(st.st_size);
    // The mapping stays valid after the descriptor closes at the end of this function.
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapping == MAP_FAILED) throw PlatformError("cannot map " + path, errno);
    result->mapping_ = mapping;
    result->mappingSize_ = size;
    result->data_ = static_cast<const uint8_t*>(mapping);
    result->size_ = size;
    return result;
}

std::shared_ptr<const MappedFile> MappedFile::fromBytes(std::vector<uint8_t> bytes) {
    std::shared_ptr<MappedFile> result(new MappedFile());
    result->copy_ = std::move(bytes);
    result->data_ = result->copy_.data();
    result->size_ = result->copy_.size();
    return result;
}

void MappedFile::releaseResidentPages() const noexcept {
    // A read-only private mapping has no pages of its own, so dropping them loses nothing.
    if (mapping_) ::madvise(mapping_, mappingSize_, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
    if (mapping_) ::munmap(mapping_, mappingSize_);
}

FileDescriptor openRegularFile(const std::string& path) {
    struct stat st {};
    return openRegular(path, st);
}

std::vector<uint8_t> readFileBytes(const std::string& path, size_t maxBytes) {
    struct stat st {};
    FileDescriptor file = openRegular(path, st);
    return readAll(file.get(), st, path, maxBytes);
}

std::string readFileText(const std::string& path, size_t maxBytes) {
    auto bytes = readFileBytes(path, maxBytes);
    // Bytes are taken as they are, embedded nulls included.
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace pinloom::platform
