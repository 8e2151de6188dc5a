/*
 * Makes a certificate authority and a server certificate, then answers HTTPS requests over
 * loopback with what the test has registered. The constructor works step by step and stops at the
 * first failure, leaving the reason in error_. Its last step starts the thread that runs serve,
 * which accepts connections and passes each to handle. The test shares the maps of answers and
 * requests with that thread under mutex_, and the destructor ends it through stopping_ before
 * releasing what it uses.
 */
#include "platform/tests/support/HttpsTestServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace pinloom::testing {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        default: return "Status";
    }
}

}  // namespace

// The certificate files must already be in folder. The context comes back as an untyped pointer
// that the caller owns and frees with SSL_CTX_free.
void* loadTestServerContext(const std::string& folder, std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (folder + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (folder + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot load the test certificate";
        if (ctx) SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

int listenOnLoopback(int backlog, int& port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then fills address with the
    // port that was given.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "cannot listen on the loopback interface";
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

HttpsTestServer::HttpsTestServer(const std::string& folder, const std::vector<std::string>& hostNames)
    : hostNames_(hostNames) {
    // A client that gives up mid-answer must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    caFile_ = folder + "/ca.pem";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    {
        std::ofstream ext(folder + "/server.ext");
        ext << "subjectAltName=IP:127.0.0.1";
        for (const std::string& name : hostNames) ext << ",DNS:" << name;
        ext << "\nbasicConstraints=CA:FALSE\n";
    }
    // The authority signs itself, the server gets a key and a signing request, and the last
    // command needs the files of both to sign that request with the names from server.ext. A
    // failure skips the commands after it.
    if (!run("openssl req -x509 " + ec + " -keyout " + folder + "/ca.key -out " + caFile_ +
             " -days 2 -subj /CN=Pinloom-Test-CA -addext basicConstraints=critical,CA:TRUE"
             " -addext keyUsage=critical,keyCertSign,cRLSign") ||
        !run("openssl req -new " + ec + " -keyout " + folder + "/server.key -out " + folder +
             "/server.csr -subj /CN=127.0.0.1") ||
        !run("openssl x509 -req -in " + folder + "/server.csr -CA " + caFile_ + " -CAkey " + folder +
             "/ca.key -set_serial 2 -days 2 -out " + folder + "/server.pem -extfile " + folder + "/server.ext")) {
        error_ = "the openssl tool could not make the test certificates";
        return;
    }
    ssl_ = loadTestServerContext(folder, error_);
    if (!ssl_) return;
    listener_ = listenOnLoopback(8, port_, error_);
    if (listener_ < 0) return;
    // Started last, so the thread finds the listener and the context in place, and the early
    // returns above leave nothing to join.
    thread_ = std::thread([this] { serve(); });
}

HttpsTestServer::~HttpsTestServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    if (ssl_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_));
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpsTestServer::connectTo() const {
    std::vector<std::string> out;
    for (const std::string& name : hostNames_) out.push_back(name + ":443:127.0.0.1:" + std::to_string(port_));
    return out;
}

std::string HttpsTestServer::lastRequest(const std::string& key) {
    std::lock_guard lock(mutex_);
    return lastRequests_[key];
}

void HttpsTestServer::answer(const std::string& path, HttpsAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

int HttpsTestServer::requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
}

void HttpsTestServer::serve() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // Waking every 50 ms lets an idle server notice stopping_; a blocking accept would hold up
        // the destructor's join.
        if (::poll(&p, 1, 50) <= 0) continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Without a limit, one silent client could block the only serving thread, and the
        // destructor with it.
        timeval timeout{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        handle(connection);
        ::close(connection);
    }
}

void HttpsTestServer::handle(int connection) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_));
    SSL_set_fd(ssl, connection);
    // A failed handshake ends here, so it is not counted as a request. The error queue belongs to
    // the thread, and leftovers would still be there for the next connection.
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    std::string path;
    // GET /a HTTP/1.1 has its second space at index 6, which gives the two characters /a. Another
    // method leaves the path empty.
    if (request.rfind("GET ", 0) == 0) path = request.substr(4, request.find(' ', 4) - 4);
    std::string host;
    if (size_t at = request.find("\r\nHost: "); at != std::string::npos) {
        size_t end = request.find("\r\n", at + 8);
        host = request.substr(at + 8, end - at - 8);
        if (size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    }
    // With host names, a request for /a with the host a.test:443 is looked up as a.test/a.
    if (!hostNames_.empty()) path = host + path;
    HttpsAnswer answer{404, "", "not found", -1, 0, false};
    {
        std::lock_guard lock(mutex_);
        // Keys without an answer are counted too. The answer is copied under the lock, so a test
        // may replace it while this one is being sent.
        ++requests_[path];
        lastRequests_[path] = request;
        if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
    }
    // A body of 10 bytes declared as 20 reaches the client as a transfer cut short, since the
    // connection closes after the 10.
    long declared = answer.declaredLength >= 0 ? answer.declaredLength : static_cast<long>(answer.body.size());
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n" +
                       (answer.noLength ? std::string() : "Content-Length: " + std::to_string(declared) + "\r\n") +
                       "Connection: close\r\n";
    if (!answer.location.empty()) head += "Location: " + answer.location + "\r\n";
    head += "\r\n";
    bool ok = SSL_write(ssl, head.data(), static_cast<int>(head.size())) > 0;
    constexpr size_t piece = 16384;
    // Checking stopping_ before each piece keeps a long or delayed body from holding up the
    // destructor.
    for (size_t at = 0; ok && at < answer.body.size() && !stopping_; at += piece) {
        size_t n = std::min(piece, answer.body.size() - at);
        ok = SSL_write(ssl, answer.body.data() + at, static_cast<int>(n)) > 0;
        if (answer.pieceDelayMilliseconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.pieceDelayMilliseconds));
        }
    }
    if (ok) SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
}

}  // namespace pinloom::testing
