// A loopback HTTPS server for the update tests: a certificate authority and a server certificate
// for the maker's two host names, made by the openssl tool at start, and fixed answers per host and
// path served one connection at a time on a thread of its own. Clients reach it by mapping the host
// names to its port.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pinloom::testing {

struct UpdateHttpsAnswer {
    int status = 200;
    std::string location;            // a Location header when not empty
    std::string body;
    long declaredLength = -1;        // Content-Length when different from the body's size
    int pieceDelayMilliseconds = 0;  // pause after every 16 KiB piece of the body
    bool noLength = false;           // no Content-Length: the body ends when the connection closes
};

class UpdateHttpsServer {
public:
    // Makes the certificates in `folder` and starts listening on 127.0.0.1; `error()` says why not.
    UpdateHttpsServer(const std::string& folder, const std::vector<std::string>& hostNames);
    ~UpdateHttpsServer();

    bool running() const { return listener_ >= 0; }
    const std::string& error() const { return error_; }
    const std::string& caFile() const { return caFile_; }
    int port() const { return port_; }
    // Answers are keyed by "host/path".
    // The "HOST:443:127.0.0.1:PORT" mappings for the client.
    std::vector<std::string> connectTo() const;
    // The header block of the last request for a key.
    std::string lastRequest(const std::string& key);
    void answer(const std::string& path, UpdateHttpsAnswer answer);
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
    std::map<std::string, UpdateHttpsAnswer> answers_;
    std::map<std::string, int> requests_;
    std::map<std::string, std::string> lastRequests_;
    std::vector<std::string> hostNames_;
    std::thread thread_;
};

}  // namespace pinloom::testing
