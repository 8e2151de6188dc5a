// A loopback stand-in for the text service: HTTPS on 127.0.0.1 under the service's own host name,
// with a certificate made when it starts. Every connection is served on its own thread by the
// handler the test sets, after an optional delay; requests are recorded. While it runs, the REST
// client is routed to it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pinloom::testing {

class HttpsTestServer;

struct GeminiMockRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct GeminiMockAnswer {
    int status = 200;
    std::string body;
    int delayMilliseconds = 0;
};

class GeminiRestMock {
public:
    using Handler = std::function<GeminiMockAnswer(const GeminiMockRequest&)>;

    GeminiRestMock();
    // Restores the client's normal route and waits for the connection threads.
    ~GeminiRestMock();
    GeminiRestMock(const GeminiRestMock&) = delete;
    GeminiRestMock& operator=(const GeminiRestMock&) = delete;

    bool running() const { return listener_ >= 0; }
    const std::string& error() const { return error_; }
    void setHandler(Handler handler);
    std::vector<GeminiMockRequest> requests();
    // Waits until `count` requests have arrived.
    bool waitForRequests(size_t count, double seconds = 5);

    // A reply of the service whose model answer is the JSON object {"text": text}.
    static std::string reply(const std::string& text);
    // The text sent in a request (its user part).
    static std::string sentText(const GeminiMockRequest& request);

private:
    void serve();
    void handle(int connection);

    std::string folder_;
    std::unique_ptr<HttpsTestServer> certificates_;
    std::string error_;
    int listener_ = -1;
    int port_ = 0;
    void* ssl_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    Handler handler_;
    std::vector<GeminiMockRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

}  // namespace pinloom::testing
