/*
 * Performs the blocking POST to the text service and rations its connections. One process-wide
 * client, guarded by its mutex, holds the count of running transfers, the idle shared connections
 * and the route. Each send waits for a free slot, copies the route, runs the transfer without the
 * lock and lets the Slot destructor return what it took. Transfer errors leave as
 * GeminiNetworkError or GeminiCancelled, while an HTTP error status is an ordinary return value.
 */
#include "PinloomVoice/paragraph/GeminiRest.h"

#include "platform/HttpsClient.h"
#include "platform/Log.h"

#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <vector>

#ifndef PINLOOM_GEMINI_HOST
// A build may define this macro beforehand to choose another host; the URL follows it through
// serviceHost.
#define PINLOOM_GEMINI_HOST "generativelanguage.googleapis.com"
#endif

namespace pinloom {

std::ostream& operator<<(std::ostream& out, const GeminiRequest& request) {
    out << "POST " << request.url << " (" << request.body.size() << " bytes, " << request.timeoutSeconds << " s";
    for (const auto& [name, value] : request.headers) {
        // The name is compared exactly, so the key header must keep the lower-case spelling used
        // where the request is built.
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

using Connection = std::unique_ptr<platform::HttpsConnection>;

// The route and the transfer slots. Shared handles keep their connection open between requests, so
// a refinement right after the previous one skips the handshake; a change of route drops them.
struct Client {
    // Guards the other fields below; it is not held during a transfer.
    std::mutex mutex;
    std::condition_variable slotFreed;
    int busy = 0;
    std::vector<Connection> idleShared;
    std::optional<TestRoute> route;
    // Goes up with each route change, so a connection opened under an earlier route can be
    // recognised when it comes back.
    uint64_t routeGeneration = 0;
};

// Never deleted, so no destructor tears the mutex down at process exit while another thread is
// still sending.
Client& client() {
    static Client* c = new Client();
    return *c;
}

// Gives back a transfer slot (and a shared handle worth keeping) when the request ends.
struct Slot {
    Client& c;
    Connection handle;
    bool keep = false;
    uint64_t generation = 0;
    // Runs on normal return and on exceptions alike, balancing the ++busy done just before the
    // Slot is built. A handle that is not put back closes with the member, after the lock is
    // released.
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
        // Space (0x20), DEL (0x7F) and every byte of a non-ASCII character fall outside the range.
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

void setTestRoute(std::optional<TestRoute> route) {
    Client& c = client();
    std::lock_guard lock(c.mutex);
    c.route = std::move(route);
    // Transfers already running finish on the route they copied; the new number keeps their
    // handles out of the pool when they end.
    ++c.routeGeneration;
    c.idleShared.clear();
}

GeminiResponse send(const GeminiRequest& request, Connections connections, std::stop_token stop) {
    if (request.url.rfind("https://", 0) != 0)
        throw GeminiNetworkError(CURLE_UNSUPPORTED_PROTOCOL, false, "only https is used");
    for (const auto& [name, value] : request.headers) {
        if (!platform::isHttpsHeader(name, value))
            throw GeminiNetworkError(CURLE_BAD_FUNCTION_ARGUMENT, false, "a request header holds a control character");
    }
    using Clock = std::chrono::steady_clock;
    // Fixed before the lock is taken, so waiting and transferring share one budget.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(request.timeoutSeconds));
    Client& c = client();
    std::unique_lock lock(c.mutex);
    // Waiting for a slot counts against the request's own time limit.
    while (c.busy >= maximumConnections) {
        if (stop.stop_requested()) throw GeminiCancelled();
        if (Clock::now() >= deadline)
            throw GeminiNetworkError(CURLE_OPERATION_TIMEDOUT, true, "timed out waiting for a connection");
        // A stop request does not signal this condition variable, so the short wait is what lets
        // the loop notice a stop or the deadline within about 20 ms.
        c.slotFreed.wait_for(lock, std::chrono::milliseconds(20));
    }
    ++c.busy;
    Connection pooled;
    if (connections == Connections::shared && !c.idleShared.empty()) {
        pooled = std::move(c.idleShared.back());
        c.idleShared.pop_back();
    }
    // Read under the same lock as the route, so the number describes the route this transfer uses.
    const uint64_t generation = c.routeGeneration;
    std::optional<TestRoute> route = c.route;
    lock.unlock();
    Slot slot{c, std::move(pooled), false, generation};

    if (stop.stop_requested()) throw GeminiCancelled();
    if (!slot.handle) slot.handle = std::make_unique<platform::HttpsConnection>();

    platform::HttpsRequest transfer;
    transfer.url = request.url;
    transfer.headers = request.headers;
    transfer.postBody = request.body;
    // A 25 s request that waited 4 s for a slot has 21 s left. The floor keeps the limit positive
    // if the deadline has just passed.
    transfer.totalSeconds = std::max(0.001, std::chrono::duration<double>(deadline - Clock::now()).count());
    transfer.maximumBytes = static_cast<int64_t>(maximumResponseBytes);
    if (route) transfer.route = {route->caFile, route->connectTo};
    transfer.stop = stop;
    std::string body;
    const auto collect = [&](std::string_view piece, long, int64_t) {
        body.append(piece);
        return true;
    };

    logger().info("request of " + std::to_string(request.body.size()) + " bytes");
    platform::HttpsResponse response;
    try {
        response = slot.handle->perform(transfer, collect, {}, connections == Connections::shared);
    } catch (const platform::HttpsError& error) {
        // A cancellation counts as the caller's only when the token agrees; otherwise it is
        // reported below as a network error.
        if (error.cancelled() && stop.stop_requested()) {
            logger().info("request cancelled");
            throw GeminiCancelled();
        }
        if (error.tooLarge()) {
            logger().warning("reply larger than " + std::to_string(maximumResponseBytes) + " bytes dropped");
            throw GeminiNetworkError(CURLE_FILESIZE_EXCEEDED, false, "the reply is too large");
        }
        logger().warning(std::string("request failed: ") + error.what());
        throw GeminiNetworkError(error.code(), error.timedOut(), error.what());
    }
    logger().info("reply status " + std::to_string(response.status) + ", " + std::to_string(body.size()) + " bytes");
    // Set only after a completed transfer, so a connection that failed is dropped instead of being
    // pooled.
    slot.keep = connections == Connections::shared;
    return GeminiResponse{response.status, std::move(body)};
}

}  // namespace GeminiRest
}  // namespace pinloom
