// The local model file the sentence scorer reads: where it lives, where it is downloaded from, its
// expected size and SHA-256 digest, and the operations around it (download with progress,
// verification, installation into place, removal). Used by the ranking settings (download, removal)
// and the ranker (verification before every load). Any thread; one download per asset at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "platform/FileDescriptor.h"

namespace pinloom {

// The error of the local ranking path, with the text the settings show.
class RankingError : public std::runtime_error {
public:
    enum class Case { invalidModel, download, load };
    // `detail` is for logs only; the user sees `description()`.
    explicit RankingError(Case kind, const std::string& detail = {});
    Case kind() const noexcept { return kind_; }
    // "模型校验失败，请重新下载", "模型下载失败，请检查网络后重试" or "无法加载模型，已保留普通候选排序".
    const std::string& description() const noexcept;
    static const std::string& description(Case kind) noexcept;

private:
    Case kind_;
};

// A transfer that failed or was cancelled (by the caller, or because the answer grew past the
// expected size): the transfer's own error.
class TransferError : public std::runtime_error {
public:
    TransferError(const std::string& what, bool cancelled) : std::runtime_error(what), cancelled_(cancelled) {}
    bool cancelled() const noexcept { return cancelled_; }

private:
    bool cancelled_;
};

// Verification or installation stopped because the caller cancelled it.
class RankingCancelled : public std::runtime_error {
public:
    RankingCancelled() : std::runtime_error("cancelled") {}
};

// A model file that passed verification, held open: loading through `path()` reads the very file that
// was checked, even if the name is replaced meanwhile.
class VerifiedModelFile {
public:
    explicit VerifiedModelFile(platform::FileDescriptor fd) : fd_(std::move(fd)) {}
    // "/proc/self/fd/N" of the open file; valid while this object lives.
    std::string path() const;

private:
    platform::FileDescriptor fd_;
};

// How a download reaches the network; the defaults are the program's, tests point them at a local
// server's certificate authority.
struct TransferOptions {
    std::string caFile;  // empty: the system's trusted authorities
    long connectTimeoutSeconds = 30;  // to open the connection, TLS included
    long stallTimeoutSeconds = 60;  // a transfer that moves no byte for this long fails
    bool operator==(const TransferOptions&) const = default;
};

struct MacRankingAsset {
    std::string file;  // where the installed model lives
    std::string source;  // where it is downloaded from (https only)
    int64_t size = -1;  // expected size in bytes; not positive when this build has none
    std::string digest;  // expected SHA-256, 64 lowercase hexadecimal characters; empty when none
    bool operator==(const MacRankingAsset&) const = default;

    // The program's asset: "Models/Qwen3-0.6B-Q8_0.gguf" in the shared storage folder
    // `sharedBaseDirectory`, from a fixed revision on the model hub. Its size and digest are fixed when
    // the program is built; a build without them refuses every download and every file.
    static MacRankingAsset defaultAsset(const std::string& sharedBaseDirectory);

    // True when the expected size and digest are set, so that a file can pass verification at all.
    bool pinned() const;

    // Downloads `source` over https (redirects followed only to https), reports whole percentages
    // 0..100 as they grow (from the transfer's thread), verifies the answer and installs it at `file`.
    // Throws TransferError for a failed or cancelled transfer (also one that grows past `size`),
    // RankingError::download for an answer other than status 200 from an https URL or when the asset
    // is not pinned, and the errors of install. The temporary file never outlives the call.
    void download(const std::function<void(int)>& progress, std::stop_token stop = {},
                  const TransferOptions& options = {}) const;

    // Checks that `url` is a regular file (not a symbolic link) of `size` bytes whose SHA-256 is
    // `digest`, reading it in 1 MiB pieces through one open descriptor. Throws
    // RankingError::invalidModel, platform::PlatformError, or RankingCancelled.
    void verify(const std::string& url, std::stop_token stop = {}) const;
    // The same check, keeping the checked file open for loading.
    VerifiedModelFile openVerified(const std::string& url, std::stop_token stop = {}) const;

    // Verifies the downloaded file `from` and moves it to `file` in one step (replacing an older
    // file), creating the missing folders. Throws the errors of verify, or platform::PlatformError.
    void install(const std::string& from, std::stop_token stop = {}) const;

    // Removes the installed file; a missing file is not an error. Throws platform::PlatformError.
    void removeFile() const;
};

}  // namespace pinloom
