// A loopback HTTPS server for the tests of downloads: a certificate authority and a server
// certificate (for 127.0.0.1 and any host names given) made by the openssl tool at start, and fixed
// answers served one connection at a time on a thread of its own. Without host names answers are
// keyed by path and reached through `url`; with them, by "host/path", and clients reach the server by
// mapping the host names to its port (`connectTo`).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pinloom::testing {

struct HttpsAnswer {
    int status = 200;
    std::string location;  // a Location header when not empty
    std::string body;
    long declaredLength = -1;  // Content-Length when different from the body's size
    int pieceDelayMilliseconds = 0;  // pause after every 16 KiB piece of the body
    bool noLength = false;  // no Content-Length: the body ends when the connection closes
};

// The two halves of a loopback TLS server that other test servers share: the TLS context over the
// certificate `HttpsTestServer` made in `folder` (an `SSL_CTX*`), and a listening socket on
// 127.0.0.1 with the port it got. Each gives nothing (and says why in `error`) when it fails.
void* loadTestServerContext(const std::string& folder, std::string& error);
int listenOnLoopback(int backlog, int& port, std::string& error);

class HttpsTestServer {
public:
    // Makes the certificates in `folder` and starts listening on 127.0.0.1; `error()` says why not.
    explicit HttpsTestServer(const std::string& folder, const std::vector<std::string>& hostNames = {});
    ~HttpsTestServer();

    bool running() const { return listener_ >= 0; }
    const std::string& error() const { return error_; }
    const std::string& caFile() const { return caFile_; }
    int port() const { return port_; }
    // "https://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    // The "HOST:443:127.0.0.1:PORT" mappings for the client.
    std::vector<std::string> connectTo() const;
    // The header block of the last request for a key.
    std::string lastRequest(const std::string& key);
    void answer(const std::string& path, HttpsAnswer answer);
    int requests(const std::string& path);

private:
    void serve();
    void handle(int connection);

    std::string error_;
    std::string caFile_;
    int listener_ = -1;
    int port_ = 0;
    void* ssl_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, HttpsAnswer> answers_;
    std::map<std::string, int> requests_;
    std::map<std::string, std::string> lastRequests_;
    std::vector<std::string> hostNames_;
    std::thread thread_;
};

}  // namespace pinloom::testing
