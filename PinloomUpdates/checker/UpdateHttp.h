// The update checker's two network requests: the feed (a small JSON body, no redirects) and a
// release archive (redirects only to the maker's own hosts over https). Each request uses a fresh
// connection handle with no cookies and no cache, https only, with time limits on the whole transfer
// and on stalls. Both block the calling thread: the checker runs them off the main loop.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pinloom {

// A transport failure (no connection, time-out, broken transfer, refused certificate); what() is
// the network library's own message.
class UpdateNetworkError : public std::runtime_error {
public:
    UpdateNetworkError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

struct UpdateNetworkOptions {
    // Certificate authorities to trust instead of the system's (tests only).
    std::string caFile;
    // "HOST:443:ADDRESS:PORT" entries that send connections for a fixed host elsewhere while the
    // URL and the certificate check keep the host name (tests only).
    std::vector<std::string> connectTo;
    double feedStallSeconds = 12;
    double feedTotalSeconds = 20;
    double downloadStallSeconds = 30;
    double downloadTotalSeconds = 180;
    // A chain of redirects longer than this ends the download.
    int downloadRedirectLimit = 16;
};

// GET with "Accept: application/json" and "Cache-Control: no-cache". Returns at most
// MacUpdateRelease::maximumFeedBytes bytes; throws MacUpdateError unsuccessfulResponse (not 2xx, a
// redirect included) or oversizedFeed (declared or streamed beyond the cap), or UpdateNetworkError.
std::vector<uint8_t> fetchUpdateFeed(const std::string& url, const UpdateNetworkOptions& options);

// Stores the archive at `destination` (replacing a file there) only when the whole body arrived.
// Follows at most `downloadRedirectLimit` redirects, each only to https on one of the maker's two
// hosts; throws MacUpdateError downloadFailed for a refused redirect or a final status outside 2xx,
// sizeMismatch as soon as the body (declared or received) exceeds `maximumBytes`, UpdateNetworkError
// for transport failures, PlatformError when the file cannot be written or moved. Nothing is left
// at `destination` or beside it after a failure.
void downloadUpdateArchive(const std::string& url, const std::string& destination, int64_t maximumBytes,
                           const UpdateNetworkOptions& options);

}  // namespace pinloom
