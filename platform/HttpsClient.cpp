/*
 * Runs one blocking libcurl transfer per call: the request is checked, an easy handle is reset and
 * set up from it, and callbacks feed the body to the caller's sink and poll for cancellation. A
 * Transfer on perform's stack carries the cap in and the reason for stopping out, because libcurl
 * itself only reports that a callback gave up. The results are read off the handle before it may
 * be closed, and then the flags decide between a response and an HttpsError.
 */
#include "platform/HttpsClient.h"

#include <algorithm>
#include <curl/curl.h>

namespace pinloom::platform {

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
using List = std::unique_ptr<curl_slist, ListDeleter>;

// The static runs the global setup once, with concurrent first callers waiting for it, and keeps
// the result: a failed setup throws again on later calls without another try.
void initialiseOnce() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) throw HttpsError(initialised, curl_easy_strerror(initialised), false, false, false);
}

// Refuses CR and LF above all, which would end the header line and begin another. The loop
// variable is unsigned because UTF-8 bytes from 0x80 up would be negative in a signed char and
// count as below 0x20.
bool isHeaderText(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

void append(List& list, const std::string& entry) { list.reset(curl_slist_append(list.release(), entry.c_str())); }

// At least 1, because libcurl does not read 0 as a very short limit: 2.5 s gives 2500, while
// 0.0004 s would be cut to 0 and becomes 1.
long milliseconds(double seconds) { return std::max(1L, static_cast<long>(seconds * 1000)); }

// What perform shares with its two callbacks during one transfer. The pointers refer to perform's
// own arguments, which outlive the callbacks since those run inside curl_easy_perform.
struct Transfer {
    CURL* handle = nullptr;
    const HttpsBodySink* sink = nullptr;
    const HttpsProgress* progress = nullptr;
    std::stop_token stop;
    int64_t maximum = -1;
    int64_t received = 0;
    bool refused = false;
    bool tooLarge = false;
    bool cancelled = false;
};

size_t writeBody(char* data, size_t, size_t n, void* context) {
    auto* t = static_cast<Transfer*>(context);
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t declared = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    const bool redirect = status >= 300 && status <= 399;
    // With a maximum of 100 and 90 bytes received, a piece of 10 passes and one of 11 ends the
    // transfer before the sink sees it. A declared length above the cap ends it at the first
    // piece. Redirect bodies are not measured here.
    if (t->maximum >= 0 && !redirect && (declared > t->maximum || t->received + static_cast<int64_t>(n) > t->maximum)) {
        t->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!(*t->sink)(std::string_view(data, n), status, static_cast<int64_t>(declared))) {
        t->refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->received += static_cast<int64_t>(n);
    return n;
}

// libcurl calls this while no data arrives too, so a stop request also ends a stalled transfer. A
// non-zero return aborts it.
int transferInfo(void* context, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(context);
    if (t->stop.stop_requested() || (*t->progress && !(*t->progress)(static_cast<int64_t>(now)))) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

}  // namespace

struct HttpsConnection::Handle {
    std::unique_ptr<CURL, EasyDeleter> easy;
};

HttpsConnection::HttpsConnection() : handle_(std::make_unique<Handle>()) {}
HttpsConnection::~HttpsConnection() = default;

HttpsResponse HttpsConnection::perform(const HttpsRequest& request, const HttpsBodySink& sink,
                                       const HttpsProgress& progress, bool keepOpen) {
    if (request.url.rfind("https://", 0) != 0) throw std::invalid_argument("only https is used");
    for (const auto& [name, value] : request.headers)
        if (!isHttpsHeader(name, value)) throw std::invalid_argument("a request header holds a control character");
    initialiseOnce();
    // A stop requested beforehand gives the same error code as one during the transfer, without
    // opening a connection.
    if (request.stop.stop_requested()) throw HttpsError(CURLE_ABORTED_BY_CALLBACK, "cancelled", false, true, false);
    if (!handle_->easy) handle_->easy.reset(curl_easy_init());
    CURL* h = handle_->easy.get();
    if (!h) throw HttpsError(CURLE_FAILED_INIT, "cannot start a network request", false, false, false);
    curl_easy_reset(h);  // keeps the open connection, forgets every option of the last request

    Transfer transfer;
    transfer.handle = h;
    transfer.sink = &sink;
    transfer.progress = &progress;
    transfer.stop = request.stop;
    transfer.maximum = request.maximumBytes;
    List headers;
    for (const auto& [name, value] : request.headers) append(headers, name + ": " + value);
    List connectTo;
    for (const std::string& entry : request.route.connectTo) append(connectTo, entry);
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // The option above binds the given URL, this one the targets of redirects; by default libcurl
    // would also follow a redirect to plain http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects > 0 ? 1L : 0L);
    if (request.followRedirects > 0) curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.followRedirects);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The handle keeps a single connection, so a request to another host replaces the one held
    // open.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    if (!keepOpen) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    if (request.totalSeconds > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(request.totalSeconds));
    // Connecting falls back on the total limit: connect 0 and total 20 give 20000 ms for both.
    // With neither set, libcurl's own connect limit applies.
    const double connect = request.connectSeconds > 0 ? request.connectSeconds : request.totalSeconds;
    if (connect > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(connect));
    if (request.stallSeconds > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Less than 1 byte per second for this long counts as a stall. Fractions are cut, so 2.9
        // becomes 2, and 0.5 is raised to 1 because 0 would switch the check off.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.stallSeconds)));
    }
    // Lets libcurl refuse a declared length early. It takes 0 as no limit, so a cap of 0 is kept
    // by writeBody alone.
    if (request.maximumBytes >= 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maximumBytes));
    if (request.postBody) {
        // The body goes with the request at once instead of after a 100-continue round trip.
        append(headers, "Expect:");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl does not copy the body; it reads the caller's request during the transfer. The
        // explicit size lets the body hold zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.postBody->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody->size()));
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (!request.route.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.route.caFile.c_str());
    if (connectTo) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, transferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(h);
    // The handle points at this call's lists and buffers; none of them may outlive it.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    HttpsResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.effectiveURL = effective;
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) response.redirectURL = location;
    // Must come after the two URLs are copied, because libcurl's pointers to them die with the
    // handle.
    if (!keepOpen) handle_->easy.reset();

    // Tested before `code`: a sink that stops makes the transfer fail with a write error, yet the
    // caller gets a normal response with its status.
    if (transfer.refused) {
        response.bodyRefused = true;
        return response;
    }
    if (code != CURLE_OK) {
        const std::string message = errorText[0] ? errorText : curl_easy_strerror(code);
        // A cap reached in writeBody comes back as a plain write error, one found by libcurl under
        // its own code, so both are looked at.
        const bool tooLarge = transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
        throw HttpsError(code, message, code == CURLE_OPERATION_TIMEDOUT,
                         transfer.cancelled || code == CURLE_ABORTED_BY_CALLBACK, tooLarge);
    }
    return response;
}

HttpsResponse httpsPerform(const HttpsRequest& request, const HttpsBodySink& sink, const HttpsProgress& progress) {
    HttpsConnection connection;
    return connection.perform(request, sink, progress, false);
}

// A colon would move the split between the parts: name "A:B" with value "c" would be read as
// header A.
bool isHttpsHeader(std::string_view name, std::string_view value) {
    return isHeaderText(name) && isHeaderText(value) && name.find(':') == std::string_view::npos;
}

// The host comes from the URL parser, so user info before an @ and a port are not taken for part
// of it. It is then compared byte for byte.
bool isHttpsURLOfHost(const std::string& url, std::string_view host) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* parsedHost = nullptr;
    // If either call fails, `ok` is false and the test below stops before building a string_view
    // from a null pointer; curl_free accepts null.
    bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(u.get(), CURLUPART_HOST, &parsedHost, 0) == CURLUE_OK;
    // The library lowercases schemes it parses, so the exact "https" test is made on the raw text.
    ok = ok && url.rfind("https:", 0) == 0 && std::string_view(scheme) == "https" &&
         std::string_view(parsedHost) == host;
    curl_free(scheme);
    curl_free(parsedHost);
    return ok;
}

}  // namespace pinloom::platform
