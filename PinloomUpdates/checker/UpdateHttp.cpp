/*
 * Runs both requests through two shared helpers, one that builds the request and one that turns
 * the HTTPS client's exceptions into UpdateNetworkError. The body arrives in pieces through a
 * callback, which notes a refusal in a local variable and returns false; the reason is thrown only
 * after the perform call has returned. The feed is gathered in memory, while the archive goes to a
 * temporary file that gets its final name as the last step.
 */
#include "PinloomUpdates/checker/UpdateHttp.h"

#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/HttpsClient.h"
#include "platform/PlatformError.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace pinloom {
namespace {

// A fresh connection's request: no redirects followed, the options' route and time limits.
platform::HttpsRequest requestFor(const std::string& url, const UpdateNetworkOptions& options, double stall,
                                  double total) {
    platform::HttpsRequest request;
    request.url = url;
    // The stall limit bounds connecting as well: with the default options the feed has 12 seconds
    // to connect and may stall for 12, all within 20 in total.
    request.connectSeconds = stall;
    request.stallSeconds = stall;
    request.totalSeconds = total;
    request.route = {options.caFile, options.connectTo};
    return request;
}

// Transport failures keep the network library's number and message.
template <typename Perform>
platform::HttpsResponse transport(Perform&& perform) {
    try {
        return perform();
    } catch (const platform::HttpsError& error) {
        throw UpdateNetworkError(error.code(), error.what());
    } catch (const std::invalid_argument& error) {
        // Code 0 stands for a std::invalid_argument, which carries no number of its own.
        throw UpdateNetworkError(0, error.what());
    }
}

bool isFirstPartyHttps(const std::string& url) {
    return platform::isHttpsURLOfHost(url, kUpdateWebHost) || platform::isHttpsURLOfHost(url, kUpdateDownloadHost);
}

}  // namespace

std::vector<uint8_t> fetchUpdateFeed(const std::string& url, const UpdateNetworkOptions& options) {
    auto request = requestFor(url, options, options.feedStallSeconds, options.feedTotalSeconds);
    request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
    std::vector<uint8_t> body;
    std::optional<MacUpdateError> refusal;
    const auto response = transport([&] {
        return platform::httpsPerform(request, [&](std::string_view piece, long status, int64_t declared) {
            if (status < 200 || status > 299) {
                refusal = MacUpdateError::unsuccessfulResponse();
                return false;
            }
            // The declared length matters only while nothing is stored yet; the running sum
            // catches a body that declares no length or too small a one. A body of exactly the
            // maximum passes.
            if ((body.empty() && declared > static_cast<int64_t>(MacUpdateRelease::maximumFeedBytes)) ||
                body.size() + piece.size() > MacUpdateRelease::maximumFeedBytes) {
                refusal = MacUpdateError::oversizedFeed();
                return false;
            }
            body.insert(body.end(), piece.begin(), piece.end());
            return true;
        });
    });
    // Comes before the status test, which would let an oversized feed answered with 200 through.
    if (refusal) throw *refusal;
    // The status is tested again because a response without a body may never reach the callback.
    // The effective URL must equal the requested string exactly.
    if (response.status < 200 || response.status > 299 || response.effectiveURL != url)
        throw MacUpdateError::unsuccessfulResponse();
    return body;
}

void downloadUpdateArchive(const std::string& url, const std::string& destination, int64_t maximumBytes,
                           const UpdateNetworkOptions& options) {
    // Lies beside the destination so that the final rename stays within one folder. mkstemp
    // overwrites the X characters in place, so the string then holds the real name.
    std::string partial = destination + ".download-XXXXXX";
    int fd = ::mkstemp(partial.data());
    if (fd < 0) throw platform::PlatformError("cannot create " + partial, errno);
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        // Saved first, since close and unlink may change errno.
        int e = errno;
        ::close(fd);
        ::unlink(partial.c_str());
        throw platform::PlatformError("cannot write " + partial, e);
    }
    // Holds references, so setting file to null after the explicit close keeps the destructor from
    // closing it twice. Until keep is set, leaving the function by an exception removes the
    // temporary file.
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
    // One pass per address, with hop counting the redirects already followed. With a limit of 16,
    // redirects met at hops 0 to 15 are followed and one at hop 16 fails. Redirect bodies are
    // never written, so the file is still empty when the next pass starts.
    for (int hop = 0;; ++hop) {
        const auto request = requestFor(current, options, options.downloadStallSeconds, options.downloadTotalSeconds);
        int64_t received = 0;
        std::optional<MacUpdateError> refusal;
        int writeError = 0;
        const auto response = transport([&] {
            return platform::httpsPerform(request, [&](std::string_view piece, long status, int64_t declared) {
                if (status >= 300 && status <= 399) return true;  // the body of a redirect is thrown away
                if (status < 200 || status > 299) {
                    refusal = MacUpdateError::downloadFailed();
                    return false;
                }
                const int64_t total = received + static_cast<int64_t>(piece.size());
                // Tested before writing: with a maximum of 1000 and 900 bytes received, a piece of
                // 200 is refused and the file stays at 900.
                if (declared > maximumBytes || total > maximumBytes) {
                    refusal = MacUpdateError::sizeMismatch(maximumBytes, declared > maximumBytes ? declared : total);
                    return false;
                }
                if (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
                    writeError = errno ? errno : EIO;
                    return false;
                }
                received = total;
                return true;
            });
        });
        if (refusal) throw *refusal;
        if (writeError) throw platform::PlatformError("cannot write " + partial, writeError);
        if (response.status >= 300 && response.status <= 399) {
            if (response.redirectURL.empty() || hop >= options.downloadRedirectLimit ||
                !isFirstPartyHttps(response.redirectURL))
                throw MacUpdateError::downloadFailed();
            current = response.redirectURL;
            continue;
        }
        if (response.status < 200 || response.status > 299) throw MacUpdateError::downloadFailed();
        break;
    }
    // Flushed and synced before the rename, so that a late write error surfaces while the data
    // still has its temporary name.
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
