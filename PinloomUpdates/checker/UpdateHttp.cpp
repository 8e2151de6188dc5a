#include "PinloomUpdates/checker/UpdateHttp.h"

#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace pinloom {
namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// A fresh handle: https only, no cookie engine, no redirects followed by the library, no signals.
Easy newHandle(const std::string& url, const UpdateNetworkOptions& options, double stall, double total,
               List& connectTo) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    Easy c(curl_easy_init());
    if (!c) throw UpdateNetworkError(CURLE_FAILED_INIT, "cannot start a network request");
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c.get(), CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(total * 1000));
    curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(stall * 1000));
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall));
    if (!options.caFile.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, options.caFile.c_str());
    for (const std::string& entry : options.connectTo) connectTo.reset(curl_slist_append(connectTo.release(), entry.c_str()));
    if (connectTo) curl_easy_setopt(c.get(), CURLOPT_CONNECT_TO, connectTo.get());
    return c;
}

long statusOf(CURL* c) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

curl_off_t declaredLengthOf(CURL* c) {
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length;
}

// ---- feed

struct FeedTransfer {
    CURL* handle;
    std::vector<uint8_t> body;
    std::optional<MacUpdateError> refusal;
};

size_t writeFeed(char* data, size_t, size_t n, void* context) {
    auto* t = static_cast<FeedTransfer*>(context);
    long status = statusOf(t->handle);
    if (status < 200 || status > 299) {
        t->refusal = MacUpdateError::unsuccessfulResponse();
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->body.empty() && declaredLengthOf(t->handle) > static_cast<curl_off_t>(MacUpdateRelease::maximumFeedBytes)) {
        t->refusal = MacUpdateError::oversizedFeed();
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->body.size() + n > MacUpdateRelease::maximumFeedBytes) {
        t->refusal = MacUpdateError::oversizedFeed();
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.insert(t->body.end(), data, data + n);
    return n;
}

[[noreturn]] void throwTransport(CURLcode code, const char* errorText) {
    throw UpdateNetworkError(code, errorText[0] ? errorText : curl_easy_strerror(code));
}

// ---- archive

struct DownloadTransfer {
    CURL* handle;
    FILE* file = nullptr;
    int64_t maximum = 0;
    int64_t received = 0;
    bool redirect = false;
    std::optional<MacUpdateError> refusal;
    int writeError = 0;
};

size_t writeArchive(char* data, size_t, size_t n, void* context) {
    auto* t = static_cast<DownloadTransfer*>(context);
    long status = statusOf(t->handle);
    if (status >= 300 && status <= 399) {
        t->redirect = true;
        return n;  // the body of a redirect is thrown away
    }
    if (status < 200 || status > 299) {
        t->refusal = MacUpdateError::downloadFailed();
        return CURL_WRITEFUNC_ERROR;
    }
    curl_off_t declared = declaredLengthOf(t->handle);
    if (declared > t->maximum) {
        t->refusal = MacUpdateError::sizeMismatch(t->maximum, declared);
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->received + static_cast<int64_t>(n) > t->maximum) {
        t->refusal = MacUpdateError::sizeMismatch(t->maximum, t->received + static_cast<int64_t>(n));
        return CURL_WRITEFUNC_ERROR;
    }
    if (std::fwrite(data, 1, n, t->file) != n) {
        t->writeError = errno ? errno : EIO;
        return CURL_WRITEFUNC_ERROR;
    }
    t->received += static_cast<int64_t>(n);
    return n;
}

bool isFirstPartyHttps(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    // The library lowercases schemes it parses, so the exact "https" test is made on the raw text.
    ok = ok && url.rfind("https:", 0) == 0 && std::string(scheme) == "https" &&
         (host == kUpdateWebHost || host == kUpdateDownloadHost);
    curl_free(scheme);
    curl_free(host);
    return ok;
}

}  // namespace

std::vector<uint8_t> fetchUpdateFeed(const std::string& url, const UpdateNetworkOptions& options) {
    List connectTo;
    Easy c = newHandle(url, options, options.feedStallSeconds, options.feedTotalSeconds, connectTo);
    List headers(curl_slist_append(nullptr, "Accept: application/json"));
    headers.reset(curl_slist_append(headers.release(), "Cache-Control: no-cache"));
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
    FeedTransfer transfer{c.get(), {}, std::nullopt};
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, writeFeed);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &transfer);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errorText);
    CURLcode code = curl_easy_perform(c.get());
    if (transfer.refusal) throw *transfer.refusal;
    if (code != CURLE_OK) throwTransport(code, errorText);
    long status = statusOf(c.get());
    char* effective = nullptr;
    curl_easy_getinfo(c.get(), CURLINFO_EFFECTIVE_URL, &effective);
    if (status < 200 || status > 299 || !effective || url != effective) throw MacUpdateError::unsuccessfulResponse();
    return std::move(transfer.body);
}

void downloadUpdateArchive(const std::string& url, const std::string& destination, int64_t maximumBytes,
                           const UpdateNetworkOptions& options) {
    std::string partial = destination + ".download-XXXXXX";
    int fd = ::mkstemp(partial.data());
    if (fd < 0) throw platform::PlatformError("cannot create " + partial, errno);
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        int e = errno;
        ::close(fd);
        ::unlink(partial.c_str());
        throw platform::PlatformError("cannot write " + partial, e);
    }
    struct Partial {
        FILE*& file;
        std::string& path;
        bool keep = false;
        ~Partial() {
            if (file) std::fclose(file);
            if (!keep) ::unlink(path.c_str());
        }
    } guard{file, partial};

    std::string current = url;
    for (int hop = 0;; ++hop) {
        List connectTo;
        Easy c = newHandle(current, options, options.downloadStallSeconds, options.downloadTotalSeconds, connectTo);
        DownloadTransfer transfer{c.get(), file, maximumBytes, 0, false, std::nullopt, 0};
        curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, writeArchive);
        curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &transfer);
        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errorText);
        CURLcode code = curl_easy_perform(c.get());
        if (transfer.refusal) throw *transfer.refusal;
        if (transfer.writeError) throw platform::PlatformError("cannot write " + partial, transfer.writeError);
        if (code != CURLE_OK) throwTransport(code, errorText);
        long status = statusOf(c.get());
        if (status >= 300 && status <= 399) {
            char* location = nullptr;
            curl_easy_getinfo(c.get(), CURLINFO_REDIRECT_URL, &location);
            if (!location || hop >= options.downloadRedirectLimit || !isFirstPartyHttps(location))
                throw MacUpdateError::downloadFailed();
            current = location;
            continue;
        }
        if (status < 200 || status > 299) throw MacUpdateError::downloadFailed();
        break;
    }
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
        throw platform::PlatformError("cannot write " + partial, errno);
    std::fclose(file);
    file = nullptr;
    if (::unlink(destination.c_str()) != 0 && errno != ENOENT)
        throw platform::PlatformError("cannot replace " + destination, errno);
    if (::rename(partial.c_str(), destination.c_str()) != 0)
        throw platform::PlatformError("cannot move the download to " + destination, errno);
    guard.keep = true;
}

}  // namespace pinloom
