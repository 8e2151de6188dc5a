/*
 * Hashes a buffer in one call, or a file piece by piece, through an OpenSSL SHA-256 context that
 * newDigest opens and finish closes into hexadecimal text. Both hashing functions go through this
 * pair, so equal bytes give the same text by either way. verifyFile compares the size first, which
 * costs one stat, and reads the content only when the size fits.
 */
#include "PinloomUpdates/release/MacUpdateChecksum.h"

#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/PlatformError.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pinloom::MacUpdateChecksum {
namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hex(const unsigned char* digest, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High four bits first, so the byte 0x3f becomes "3f" and a 32-byte digest becomes 64
        // characters.
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15]);
    }
    return out;
}

std::unique_ptr<EVP_MD_CTX, DigestDeleter> newDigest() {
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> c(EVP_MD_CTX_new());
    if (!c || EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr) != 1)
        throw platform::PlatformError("SHA-256 unavailable");
    return c;
}

std::string finish(EVP_MD_CTX* c) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(c, digest, &length);
    return hex(digest, length);
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    auto c = newDigest();
    EVP_DigestUpdate(c.get(), bytes.data(), bytes.size());
    return finish(c.get());
}

std::string sha256HexOfFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw platform::PlatformError("cannot open " + path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto c = newDigest();
    std::vector<unsigned char> piece(1 << 20);
    while (true) {
        ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0) {
            // A signal interrupted the read before a byte arrived; nothing was hashed, so the same
            // read is simply repeated.
            if (errno == EINTR) continue;
            throw platform::PlatformError("cannot read " + path, errno);
        }
        if (n == 0) break;
        EVP_DigestUpdate(c.get(), piece.data(), static_cast<size_t>(n));
    }
    return finish(c.get());
}

void verifyFile(const std::string& path, int64_t expectedSize, std::string_view expectedSHA256) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw platform::PlatformError("cannot read " + path, errno);
    // stat follows links, so a link is judged by what it leads to. Anything but a regular file
    // counts as size -1 and so fails against an expected size of zero or more.
    const int64_t actual = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    if (actual != expectedSize) throw MacUpdateError::sizeMismatch(expectedSize, actual);
    std::string digest = sha256HexOfFile(path);
    std::string expected(expectedSHA256);
    // hex writes lower case, so an expected "AB12" has to become "ab12" before the comparison.
    // tolower is undefined for negative values, hence the cast to unsigned char.
    for (char& ch : expected) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (digest != expected) throw MacUpdateError::checksumMismatch(expected, digest);
}

}  // namespace pinloom::MacUpdateChecksum
