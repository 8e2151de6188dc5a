// The text service's one REST method (generateContent) over https: the request record, one blocking
// transfer with a total time limit, a cap on the reply's size and at most two connections to the
// service at a time. The API key travels only in its header and is never logged; the log sees sizes
// and statuses. Any thread may call `send`; it blocks the caller until the reply, the time limit or
// a stop request.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pinloom {

// One generateContent request; printing it leaves the key out.
struct GeminiRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutSeconds = 0;
    bool operator==(const GeminiRequest&) const = default;
};
std::ostream& operator<<(std::ostream& out, const GeminiRequest& request);

struct GeminiResponse {
    long status = 0;
    std::string body;
    bool operator==(const GeminiResponse&) const = default;
};

// A transfer that failed: no connection, a refused certificate, the time limit, a reply beyond the
// size cap. what() is the network library's message; it never holds the key.
class GeminiNetworkError : public std::runtime_error {
public:
    GeminiNetworkError(int code, bool timedOut, const std::string& message)
        : std::runtime_error(message), code_(code), timedOut_(timedOut) {}
    int code() const { return code_; }
    bool timedOut() const { return timedOut_; }

private:
    int code_;
    bool timedOut_;
};

// The caller asked to stop before or during the request.
class GeminiCancelled : public std::runtime_error {
public:
    GeminiCancelled() : std::runtime_error("cancelled") {}
};

namespace GeminiRest {

// Replies larger than this fail the transfer.
inline constexpr std::size_t maximumResponseBytes = 1 << 20;
// Transfers to the service that may run at once; further ones wait their turn within their limit.
inline constexpr int maximumConnections = 2;

// The service host fixed at build time.
std::string_view serviceHost();
// https://HOST/v1beta/models/gemini-3.5-flash-lite:generateContent
std::string generateContentURL();
// True for a non-empty key of visible ASCII only (0x21-0x7E): anything else could end the header
// line early or add another header, so such a key is never sent.
bool isAcceptableKey(std::string_view key);

enum class Connections {
    shared,  // kept open between requests and shared by every caller that asks for it
    own,  // a fresh connection for this one request, closed afterwards
};

// POSTs the request: https only, no redirects, no cookies, no cache, the request's own total time
// limit. Returns the status and the body whatever the status. Throws GeminiCancelled when `stop` is
// requested, GeminiNetworkError for every transfer failure.
GeminiResponse send(const GeminiRequest& request, Connections connections, std::stop_token stop = {});

// Tests only: trusts `caFile` instead of the system's authorities and sends connections for the
// service host to other addresses ("HOST:443:ADDRESS:PORT"), while the URL and the certificate
// check keep the host name. nullopt restores the normal route.
struct TestRoute {
    std::string caFile;
    std::vector<std::string> connectTo;
};
void setTestRoute(std::optional<TestRoute> route);

}  // namespace GeminiRest

}  // namespace pinloom
