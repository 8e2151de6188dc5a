/*
 * Fetches the ranking model, checks it against the size and SHA-256 fixed at build time, and puts
 * it in place. Control runs one way: download streams into a temporary file beside the target,
 * then install verifies that file by reading it back and renames it over the target. openVerified
 * runs the same check on a file and keeps the checked descriptor, so a reader can use exactly the
 * bytes that were hashed. A stop request surfaces as RankingCancelled while hashing or installing,
 * but as TransferError while downloading.
 */
#include "local-ranking/model/MacRankingAsset.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "platform/AtomicFile.h"
#include "platform/HttpsClient.h"
#include "platform/PlatformError.h"
#include "platform/Uuid.h"

// The expected size and digest of the model file are build settings (see local-ranking's CMake file).
#ifndef PINLOOM_RANKING_MODEL_SIZE
#define PINLOOM_RANKING_MODEL_SIZE -1
#endif
#ifndef PINLOOM_RANKING_MODEL_SHA256
#define PINLOOM_RANKING_MODEL_SHA256 ""
#endif

namespace pinloom {
namespace {

constexpr const char* kModelPath = "Models/Qwen3-0.6B-Q8_0.gguf";
constexpr const char* kModelSource =
    "https://huggingface.co/Qwen/Qwen3-0.6B-GGUF/resolve/23749fefcc72300e3a2ad315e1317431b06b590a/"
    "Qwen3-0.6B-Q8_0.gguf";
// Also sets how often hashing looks at the stop token: once per piece of 1 MiB.
constexpr size_t kHashPiece = 1 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

const char* caseText(RankingError::Case kind) {
    switch (kind) {
        case RankingError::Case::invalidModel: return "模型校验失败，请重新下载";
        case RankingError::Case::download: return "模型下载失败，请检查网络后重试";
        case RankingError::Case::load: return "无法加载模型，已保留普通候选排序";
    }
    return "";
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the result can be used as a directory in
// all three cases.
std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isLowerHex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

[[noreturn]] void throwErrno(const std::string& what, const std::string& path, int error) {
    throw platform::PlatformError(what + " " + path + ": " + std::strerror(error), error);
}

// Opens `url` without following a final symbolic link and checks it is a regular file of the
// expected size, then hashes that same descriptor.
platform::FileDescriptor openAndVerify(const MacRankingAsset& asset, const std::string& url, std::stop_token stop) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, since the file type is
    // not known until fstat. O_NOFOLLOW turns a final symbolic link into ELOOP, reported below as
    // an invalid model.
    platform::FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ELOOP) throw RankingError(RankingError::Case::invalidModel, "a symbolic link: " + url);
        throwErrno("cannot open", url, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throwErrno("cannot read the attributes of", url, errno);
    if (!S_ISREG(info.st_mode)) throw RankingError(RankingError::Case::invalidModel, "not a regular file: " + url);
    if (!asset.pinned()) {
        throw RankingError(RankingError::Case::invalidModel,
                           "this build has no expected size and SHA-256 for the model file");
    }
    // Comparing sizes first rejects a truncated file without reading it all.
    if (static_cast<int64_t>(info.st_size) != asset.size) {
        throw RankingError(RankingError::Case::invalidModel, "wrong size: " + url);
    }
    // Non-blocking mode was needed just for the open; the descriptor handed back should read like
    // an ordinary one.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) {
        throw platform::PlatformError("cannot start SHA-256");
    }
    std::vector<unsigned char> piece(kHashPiece);
    for (;;) {
        ssize_t n = ::read(fd.get(), piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot read", url, errno);
        }
        if (n == 0) break;
        // The check comes after the end-of-file test, so a stop requested after the last piece
        // goes unnoticed here; install looks at the token again before it renames.
        if (stop.stop_requested()) throw RankingCancelled();
        EVP_DigestUpdate(hash.get(), piece.data(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash.get(), digest, &length);
    std::string hex;
    static constexpr char kDigits[] = "0123456789abcdef";
    // High half of the byte first: 0xA7 becomes "a7". The digits are lowercase, the form pinned()
    // demands of the expected digest.
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0xF]);
    }
    if (hex != asset.digest) throw RankingError(RankingError::Case::invalidModel, "wrong SHA-256: " + url);
    ::lseek(fd.get(), 0, SEEK_SET);
    // The offset was moved back to the start, so the new owner reads from the first byte. A later
    // rename over the path does not change which file this descriptor reads.
    return fd;
}

}  // namespace

RankingError::RankingError(Case kind, const std::string& detail)
    : std::runtime_error(detail.empty() ? std::string(caseText(kind))
                                        : std::string(caseText(kind)) + " (" + detail + ")"),
      kind_(kind) {}

// Indexed by the enumerator's numeric value, so the array must keep the order of Case. The strings
// are static, which keeps the returned reference valid.
const std::string& RankingError::description(Case kind) noexcept {
    static const std::string texts[] = {caseText(Case::invalidModel), caseText(Case::download), caseText(Case::load)};
    return texts[static_cast<int>(kind)];
}

const std::string& RankingError::description() const noexcept { return description(kind_); }

// Names the open descriptor instead of the installed path, so it still leads to the verified file
// after a newer model is renamed into place. It works only in this process and while this object
// holds the descriptor open.
std::string VerifiedModelFile::path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

MacRankingAsset MacRankingAsset::defaultAsset(const std::string& sharedBaseDirectory) {
    MacRankingAsset asset;
    asset.file = sharedBaseDirectory + "/" + kModelPath;
    asset.source = kModelSource;
    asset.size = PINLOOM_RANKING_MODEL_SIZE;
    asset.digest = PINLOOM_RANKING_MODEL_SHA256;
    return asset;
}

// The fallback size of -1 fails here, so a build without the settings can neither verify nor
// download a model.
bool MacRankingAsset::pinned() const { return size > 0 && isLowerHex64(digest); }

void MacRankingAsset::verify(const std::string& url, std::stop_token stop) const { openAndVerify(*this, url, stop); }

VerifiedModelFile MacRankingAsset::openVerified(const std::string& url, std::stop_token stop) const {
    return VerifiedModelFile(openAndVerify(*this, url, stop));
}

// `from` must be on the same file system as `file`, or rename fails. If verification throws, the
// installed model is untouched.
void MacRankingAsset::install(const std::string& from, std::stop_token stop) const {
    verify(from, stop);
    if (stop.stop_requested()) throw RankingCancelled();
    platform::ensureDirectory(folderOf(file));
    // rename replaces an older file in one step: a reader sees the old model or the new, never half.
    if (::rename(from.c_str(), file.c_str()) != 0) throwErrno("cannot move the model file to", file, errno);
}

void MacRankingAsset::removeFile() const {
    if (int error = platform::removeFile(file)) throwErrno("cannot remove", file, error);
}

void MacRankingAsset::download(const std::function<void(int)>& progress, std::stop_token stop,
                               const TransferOptions& options) const {
    // Refusing early avoids a long transfer that install would reject anyway, and guarantees a
    // positive size for the percentage division below.
    if (!pinned()) {
        throw RankingError(RankingError::Case::download,
                           "this build has no expected size and SHA-256 for the model file; it was built without "
                           "PINLOOM_RANKING_MODEL_SIZE and PINLOOM_RANKING_MODEL_SHA256");
    }
    if (source.rfind("https://", 0) != 0) throw RankingError(RankingError::Case::download, "not an https source");
    if (stop.stop_requested()) throw TransferError("cancelled", true);

    // The temporary file sits beside the model so the final rename never crosses file systems; it
    // carries the atomic writer's temporary name, so a download killed midway is swept away later.
    std::string folder = folderOf(file);
    platform::ensureDirectory(folder);
    platform::removeStaleTemporaries(folder);
    std::string temporary = folder + "/." + nameOf(file) + ".tmp." + platform::makeUuidString();
    // O_EXCL refuses a name that already exists. The 0600 mode stays with the file through the
    // rename, so it becomes the installed model's mode.
    platform::FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) throwErrno("cannot create", temporary, errno);
    // Removes the temporary on every way out, exceptions included. After a successful install the
    // name has already been renamed away.
    struct RemoveTemporary {
        const std::string& path;
        ~RemoveTemporary() { platform::removeFile(path); }
    } removeTemporary{temporary};

    platform::HttpsRequest request;
    request.url = source;
    request.followRedirects = 10;
    request.connectSeconds = static_cast<double>(options.connectTimeoutSeconds);
    request.stallSeconds = static_cast<double>(options.stallTimeoutSeconds);
    request.maximumBytes = size;  // larger than the expected file: nothing more is worth fetching
    request.route.caFile = options.caFile;
    request.stop = stop;
    int writeError = 0;
    const auto write = [&](std::string_view piece, long, int64_t) {
        // write may take only part of a piece, so the loop continues from `done`. On failure errno
        // is saved at once, because later calls could overwrite it before it is reported.
        for (size_t done = 0; done < piece.size();) {
            const ssize_t n = ::write(out.get(), piece.data() + done, piece.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                writeError = errno;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    };
    int lastPercent = 0;
    // Starting one interval in the past lets the first report through without waiting.
    auto lastSample = std::chrono::steady_clock::now() - kProgressInterval;
    const auto report = [&](int64_t received) {
        const auto clock = std::chrono::steady_clock::now();
        if (clock - lastSample < kProgressInterval) return true;
        lastSample = clock;
        // Multiplying first keeps the fraction: 50 of 200 bytes gives 25, while dividing first
        // would give 0.
        const int percent = static_cast<int>(received * 100 / size);
        if (percent > lastPercent) {
            lastPercent = percent;
            if (progress) progress(percent);
        }
        return true;
    };
    platform::HttpsResponse response;
    try {
        response = platform::httpsPerform(request, write, report);
    } catch (const platform::HttpsError& error) {
        // The flag is true for a cancelled transfer or a body over maximumBytes, and false for
        // other transport failures.
        throw TransferError(error.what(), error.cancelled() || error.tooLarge());
    }
    if (response.bodyRefused) throwErrno("cannot write", temporary, writeError ? writeError : EIO);
    // The scheme is tested again on the final address, because redirects may have led away from
    // the source checked above.
    if (response.status != 200 || response.effectiveURL.rfind("https://", 0) != 0) {
        throw RankingError(RankingError::Case::download, "status " + std::to_string(response.status));
    }
    // Data is flushed before the rename, so a crash cannot leave the model's name on contents that
    // never reached the disk.
    if (::fsync(out.get()) != 0) throwErrno("cannot write", temporary, errno);
    if (int error = out.close()) throwErrno("cannot write", temporary, error);
    // The throttle may have swallowed the last step. 100 means the transfer is done; verification
    // and the rename still follow and can fail.
    if (progress && lastPercent < 100) progress(100);
    install(temporary, stop);
}

}  // namespace pinloom
