#include "platform/MappedFile.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pinloom::platform {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::vector<uint8_t> readAll(int fd, const std::string& path) {
    std::vector<uint8_t> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PlatformError("cannot read " + path, errno);
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

}  // namespace

std::shared_ptr<const MappedFile> MappedFile::open(const std::string& path, Mode mode) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw PlatformError("cannot open " + path, errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) throw PlatformError("cannot stat " + path, errno);
    if (!S_ISREG(st.st_mode)) throw PlatformError("not a regular file: " + path, EINVAL);

    std::shared_ptr<MappedFile> result(new MappedFile());
    result->path_ = path;
    if (mode == Mode::copy || st.st_size == 0) {
        result->copy_ = readAll(file.fd, path);
        result->data_ = result->copy_.data();
        result->size_ = result->copy_.size();
        return result;
    }
    size_t size = static_cast<size_t>(st.st_size);
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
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

std::vector<uint8_t> readFileBytes(const std::string& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw PlatformError("cannot open " + path, errno);
    return readAll(file.fd, path);
}

std::string readFileText(const std::string& path) {
    auto bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace pinloom::platform
