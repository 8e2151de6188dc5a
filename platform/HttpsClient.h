// The program's HTTPS client, over libcurl: https only (redirects too), no cookies, no signals, with
// the time limits a request names (connecting, a stalled transfer, the whole transfer), a cap on the
// body and cancellation through a stop token. The update checker, the ranking model's download and
// the text service's calls all go through it. Every call blocks its thread; one connection serves one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pinloom::platform {

// Where connections go, for tests: authorities trusted instead of the system's, and
// "HOST:443:ADDRESS:PORT" entries that send a fixed host elsewhere while the URL and the certificate
// check keep the host name. Empty: the system's authorities and the host's own address.
struct HttpsRoute {
    std::string caFile;
    std::vector<std::string> connectTo;
};

struct HttpsRequest {
    std::string url;  // must be https
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> postBody;  // POST this body (sent at once, no 100-continue); else GET
    double connectSeconds = 0;  // limit on making the connection; 0: only the total limit
    double stallSeconds = 0;  // no byte for this long (whole seconds) ends it; 0: no limit
    double totalSeconds = 0;  // limit on the whole transfer; 0: none
    long followRedirects = 0;  // redirects followed (https only); 0: a redirect is the answer
    int64_t maximumBytes = -1;  // a body declared or received beyond this ends it; -1: none
    HttpsRoute route;
    std::stop_token stop;
};

struct HttpsResponse {
    long status = 0;
    std::string effectiveURL;  // after the redirects followed
    std::string redirectURL;  // the Location of a redirect not followed
    bool bodyRefused = false;  // the body sink asked to stop: the transfer ended there
};

// A transfer that failed: no connection, a time limit, a refused certificate, a broken transfer,
// cancellation, a body beyond the cap. `code` is the network library's own number; what() its message.
class HttpsError : public std::runtime_error {
public:
    HttpsError(int code, std::string message, bool timedOut, bool cancelled, bool tooLarge)
        : std::runtime_error(std::move(message)),
          code_(code),
          timedOut_(timedOut),
          cancelled_(cancelled),
          tooLarge_(tooLarge) {}
    int code() const { return code_; }
    bool timedOut() const { return timedOut_; }
    bool cancelled() const { return cancelled_; }  // by the stop token or the progress callback
    bool tooLarge() const { return tooLarge_; }

private:
    int code_;
    bool timedOut_;
    bool cancelled_;
    bool tooLarge_;
};

// Each piece of the body with the response's status and declared length (-1: not declared); false
// stops the transfer (HttpsResponse::bodyRefused).
using HttpsBodySink = std::function<bool(std::string_view piece, long status, int64_t declaredLength)>;
// The bytes received so far, now and then while the body arrives; false cancels the transfer.
using HttpsProgress = std::function<bool(int64_t received)>;

// One connection, kept open between requests when asked to (`keepOpen`), else made fresh and closed.
class HttpsConnection {
public:
    HttpsConnection();
    ~HttpsConnection();
    HttpsConnection(const HttpsConnection&) = delete;
    HttpsConnection& operator=(const HttpsConnection&) = delete;

    // Throws HttpsError for every failure of the transfer, std::invalid_argument for a request that is
    // not https or a header with a control character.
    HttpsResponse perform(const HttpsRequest& request, const HttpsBodySink& sink, const HttpsProgress& progress = {},
                          bool keepOpen = false);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// One request on a fresh connection.
HttpsResponse httpsPerform(const HttpsRequest& request, const HttpsBodySink& sink, const HttpsProgress& progress = {});

// Whether a request may carry this header: no control character in either part, no colon in the name.
bool isHttpsHeader(std::string_view name, std::string_view value);

// Whether `url` is https to `host` (as the library parses it; the scheme written exactly "https").
bool isHttpsURLOfHost(const std::string& url, std::string_view host);

}  // namespace pinloom::platform
