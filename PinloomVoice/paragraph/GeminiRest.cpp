#include "PinloomVoice/paragraph/GeminiRest.h"

#include "platform/Log.h"

#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <vector>

#ifndef PINLOOM_GEMINI_HOST
#define PINLOOM_GEMINI_HOST "generativelanguage.googleapis.com"
#endif

namespace pinloom {

std::ostream& operator<<(std::ostream& out, const GeminiRequest& request) {
    out << "POST " << request.url << " (" << request.body.size() << " bytes, " << request.timeoutSeconds << " s";
    for (const auto& [name, value] : request.headers) {
        out << ", " << name << ": " << (name == "x-goog-api-key" ? std::string("<redacted>") : value);
    }
    return out << ")";
}

namespace GeminiRest {
namespace {

const platform::Logger& logger() {
    static const platform::Logger log("gemini-rest");
    return log;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// The route and the transfer slots. Shared handles keep their connection open between requests, so
// a refinement right after the previous one skips the handshake; a change of route drops them.
struct Client {
    std::mutex mutex;
    std::condition_variable slotFreed;
    int busy = 0;
    std::vector<Easy> idleShared;
    std::optional<TestRoute> route;
    uint64_t routeGeneration = 0;
};

Client& client() {
    static Client* c = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return new Client();
    }();
    return *c;
}

bool isHeaderText(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

struct Transfer {
    std::string body;
    bool oversized = false;
    std::stop_token stop;
};

size_t writeBody(char* data, size_t, size_t n, void* context) {
    auto* t = static_cast<Transfer*>(context);
    if (t->body.size() + n > maximumResponseBytes) {
        t->oversized = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.append(data, n);
    return n;
}

int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->stop.stop_requested() ? 1 : 0;
}

// Gives back a transfer slot (and a shared handle worth keeping) when the request ends.
struct Slot {
    Client& c;
    Easy handle;
    bool keep = false;
    uint64_t generation = 0;
    ~Slot() {
        std::lock_guard lock(c.mutex);
        if (keep && handle && generation == c.routeGeneration) c.idleShared.push_back(std::move(handle));
        --c.busy;
        c.slotFreed.notify_one();
    }
};

}  // namespace

std::string_view serviceHost() { return PINLOOM_GEMINI_HOST; }

std::string generateContentURL() {
    return "https://" + std::string(serviceHost()) + "/v1beta/models/gemini-3.5-flash-lite:generateContent";
}

bool isAcceptableKey(std::string_view key) {
    if (key.empty()) return false;
    for (unsigned char c : key) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

void setTestRoute(std::optional<TestRoute> route) {
    Client& c = client();
    std::lock_guard lock(c.mutex);
    c.route = std::move(route);
    ++c.routeGeneration;
    c.idleShared.clear();
}

GeminiResponse send(const GeminiRequest& request, Connections connections, std::stop_token stop) {
    if (request.url.rfind("https://", 0) != 0) throw GeminiNetworkError(CURLE_UNSUPPORTED_PROTOCOL, false, "only https is used");
    for (const auto& [name, value] : request.headers) {
        if (!isHeaderText(name) || !isHeaderText(value) || name.find(':') != std::string::npos)
            throw GeminiNetworkError(CURLE_BAD_FUNCTION_ARGUMENT, false, "a request header holds a control character");
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(request.timeoutSeconds));
    Client& c = client();
    std::unique_lock lock(c.mutex);
    // Waiting for a slot counts against the request's own time limit.
    while (c.busy >= maximumConnections) {
        if (stop.stop_requested()) throw GeminiCancelled();
        if (Clock::now() >= deadline) throw GeminiNetworkError(CURLE_OPERATION_TIMEDOUT, true, "timed out waiting for a connection");
        c.slotFreed.wait_for(lock, std::chrono::milliseconds(20));
    }
    ++c.busy;
    Easy pooled;
    if (connections == Connections::shared && !c.idleShared.empty()) {
        pooled = std::move(c.idleShared.back());
        c.idleShared.pop_back();
    }
    const uint64_t generation = c.routeGeneration;
    lock.unlock();
    Slot slot{c, std::move(pooled), false, generation};
    std::optional<TestRoute> route;
    {
        std::lock_guard routeLock(c.mutex);
        route = c.route;
    }

    if (stop.stop_requested()) throw GeminiCancelled();
    if (!slot.handle) slot.handle.reset(curl_easy_init());
    if (!slot.handle) throw GeminiNetworkError(CURLE_FAILED_INIT, false, "cannot start a network request");
    CURL* h = slot.handle.get();
    curl_easy_reset(h);

    const long remainingMS =
        std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    Transfer transfer{{}, false, stop};
    List headers;
    for (const auto& [name, value] : request.headers) {
        headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
    }
    // The body goes with the request at once instead of after a 100-continue round trip.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    List connectTo;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    if (connections == Connections::own) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, remainingMS);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, remainingMS);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maximumResponseBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (route) {
        if (!route->caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, route->caFile.c_str());
        for (const std::string& entry : route->connectTo) connectTo.reset(curl_slist_append(connectTo.release(), entry.c_str()));
        if (connectTo) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
    }
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    logger().info("request of " + std::to_string(request.body.size()) + " bytes");
    const CURLcode code = curl_easy_perform(h);
    // The handle points at this call's lists and buffers; none of them may outlive it in the pool.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (code == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) {
        logger().info("request cancelled");
        throw GeminiCancelled();
    }
    if (transfer.oversized || code == CURLE_FILESIZE_EXCEEDED) {
        logger().warning("reply larger than " + std::to_string(maximumResponseBytes) + " bytes dropped");
        throw GeminiNetworkError(CURLE_FILESIZE_EXCEEDED, false, "the reply is too large");
    }
    if (code != CURLE_OK) {
        const std::string message = errorText[0] ? errorText : curl_easy_strerror(code);
        logger().warning("request failed: " + message);
        throw GeminiNetworkError(code, code == CURLE_OPERATION_TIMEDOUT, message);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    logger().info("reply status " + std::to_string(status) + ", " + std::to_string(transfer.body.size()) + " bytes");
    slot.keep = connections == Connections::shared;
    return GeminiResponse{status, std::move(transfer.body)};
}

}  // namespace GeminiRest
}  // namespace pinloom
