/*
 * Stands in for the Gemini REST service during tests by answering HTTPS on a loopback port.
 * Construction prepares certificates, a TLS context and a listener, then points GeminiRest's test
 * route at that port and starts an accept thread. Each accepted connection gets its own thread,
 * which reads one request, records it, asks the current handler for an answer, sends it and
 * closes. The mutex guards the handler and the recorded requests, which tests touch while those
 * threads run.
 */
#include "PinloomVoice/tests/GeminiRestMock.h"

#include "PinloomVoice/paragraph/GeminiRest.h"
#include "platform/tests/support/HttpsTestServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace pinloom::testing {

// Each step needs the one before it, so the first failure leaves a message in error_ and returns
// with no accept thread running. The route is set after listening because it carries the port, and
// the thread starts last, when everything it reads is in place.
GeminiRestMock::GeminiRestMock() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/pinloom-gemini-mock-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error_ = "cannot make a folder for the certificates";
        return;
    }
    folder_ = pattern;
    const std::string host(GeminiRest::serviceHost());
    certificates_ = std::make_unique<HttpsTestServer>(folder_, std::vector<std::string>{host});
    if (!certificates_->running()) {
        error_ = certificates_->error();
        return;
    }
    ssl_ = loadTestServerContext(folder_, error_);
    if (!ssl_) return;
    listener_ = listenOnLoopback(16, port_, error_);
    if (listener_ < 0) return;
    GeminiRest::setTestRoute(
        GeminiRest::TestRoute{certificates_->caFile(), {host + ":443:127.0.0.1:" + std::to_string(port_)}});
    thread_ = std::thread([this] { serve(); });
}

// Order matters: joining the accept thread first means connections_ can no longer grow while it is
// walked. The listener and TLS context are released only after every thread that uses them has
// ended. It also copes with a constructor that stopped halfway.
GeminiRestMock::~GeminiRestMock() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : connections_) t.join();
    GeminiRest::setTestRoute(std::nullopt);
    if (listener_ >= 0) ::close(listener_);
    if (ssl_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_));
    certificates_.reset();
    if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
}

// A request that has already copied the old handler finishes with it; later ones get the new one.
void GeminiRestMock::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<GeminiMockRequest> GeminiRestMock::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Polls every 5 ms until at least count requests are recorded. With zero seconds it returns false
// without looking.
bool GeminiRestMock::waitForRequests(size_t count, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (requests().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The model's answer is JSON carried as a string inside the reply's JSON, so it is dumped twice:
// for hi, the part's text is the string {"text":"hi"}, with its quotes escaped in the body.
std::string GeminiRestMock::reply(const std::string& text) {
    const nlohmann::json answer = {{"text", text}};
    const nlohmann::json body = {
        {"candidates",
         nlohmann::json::array(
             {{{"finishReason", "STOP"},
               {"content", {{"role", "model"}, {"parts", nlohmann::json::array({{{"text", answer.dump()}}})}}}}})}};
    return body.dump();
}

// Malformed JSON, a missing field and a text of the wrong type all give an empty string, the same
// as a text that really is empty.
std::string GeminiRestMock::sentText(const GeminiMockRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return "";
    try {
        return body.at("contents").at(0).at("parts").at(0).at("text").get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return "";
    }
}

void GeminiRestMock::serve() {
    while (!stopping_) {
        // The 20 ms limit lets the loop notice stopping_ even when nobody connects.
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        connections_.emplace_back([this, connection] {
            handle(connection);
            ::close(connection);
        });
    }
}

void GeminiRestMock::handle(int connection) {
    // Bounds each wait on a silent client, which would otherwise hold up the join in the
    // destructor.
    timeval timeout{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_));
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < 65536) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    GeminiMockRequest request;
    if (headerEnd != std::string::npos) {
        const std::string head = data.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        request.method = first.substr(0, first.find(' '));
        // For "POST /v1/x HTTP/1.1" the first space is at 4, so the path starts at 5 and runs to
        // the space at 10.
        const size_t pathStart = first.find(' ') + 1;
        request.path = first.substr(pathStart, first.find(' ', pathStart) - pathStart);
        while (lineEnd != std::string::npos) {
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line =
                head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            if (const size_t colon = line.find(':'); colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                // Lower case lets the content-length lookup below work however the client spelled
                // the name.
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                request.headers[name] = value;
            }
            lineEnd = next;
        }
        // The reads above may already have taken in part of the body, so only the remainder up to
        // the declared length is read next.
        request.body = data.substr(headerEnd + 4);
        const size_t declared =
            request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
        while (request.body.size() < declared) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<size_t>(n));
        }
    }
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so waitForRequests can return while the answer is
        // still pending. The handler is copied and called outside the lock, so it may call
        // requests() itself without deadlock.
        requests_.push_back(request);
        handler = handler_;
    }
    GeminiMockAnswer answer = handler ? handler(request) : GeminiMockAnswer{404, "not found", 0};
    // Sleeps in 10 ms slices so that destruction cuts a long delay short; a delay of 25 takes
    // three slices.
    for (int waited = 0; waited < answer.delayMilliseconds && !stopping_; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                             " Status\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string whole = head + answer.body;
    if (!stopping_ && SSL_write(ssl, whole.data(), static_cast<int>(whole.size())) > 0) SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
}

}  // namespace pinloom::testing
