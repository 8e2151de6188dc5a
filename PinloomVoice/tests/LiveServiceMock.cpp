/*
 * Runs a TLS WebSocket server inside the test process: it makes a certificate authority and a
 * server certificate, listens on a free loopback port and plays scripts against the clients that
 * connect. One io thread does the network work, while each opened connection gets a thread of its
 * own for its script. What a script sends is posted to the io thread and queued there; what the
 * client sends goes the other way, into a mutex-guarded list on which the script waits. Teardown
 * closes the sockets first, so that waiting scripts wake up, and stops the io thread after the
 * scripts have ended.
 */
#include "PinloomVoice/tests/LiveServiceMock.h"

#include "PinloomVoice/live/GeminiLiveProtocol.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>
#include <variant>

namespace pinloom::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Deleters for the OpenSSL handles, so that keys and certificates are released even when check()
// throws halfway through the setup.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// Builds the extension from OpenSSL's textual form and appends it (position -1). X509_add_ext
// stores a copy, so the local extension has to be freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Without an issuer the certificate is self-signed: its own name becomes the issuer name and its
// own key signs. `altNames` is used only when `isCA` is false.
Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool isCA,
                     const std::string& altNames) {
    Cert cert(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past keeps the certificate valid at once; it runs out 24 hours after
    // its creation.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (isCA) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames.c_str());
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // The signature covers everything set above, so signing has to come last. X509_sign returns
    // the signature's size, and zero on failure.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

// One queued outgoing step. `code` matters only to close and `secondsPerByte` only to trickle,
// whose `data` is a complete frame and not just its payload.
struct Write {
    enum class Kind { text, binary, close, drop, trickle } kind;
    std::string data;
    std::uint16_t code = 0;
    double secondsPerByte = 0;
};

// One client connection. Scripts call the public methods from their own thread, while the stream,
// `writes_` and `writing_` are used on the io thread, which is why those two need no lock.
// Handlers hold a shared pointer to the session, so it outlives any operation still in flight.
class Session final : public LiveMockSession, public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, ssl::context& tls) : ws_(std::move(socket), tls), trickleTimer_(ws_.get_executor()) {}

    // Chains TLS handshake, HTTP request and WebSocket accept. If a step fails, the session is
    // marked closed without a code and `onReady` is not called, so no script runs. The session
    // must already be owned by a shared_ptr, or shared_from_this() throws.
    void start(std::function<void()> onReady) {
        ws_.next_layer().async_handshake(
            ssl::stream_base::server, [self = shared_from_this(), onReady](beast::error_code ec) {
                if (ec) return self->markClosed(std::nullopt);
                // The upgrade request is read separately from the accept so that its target and
                // headers can be kept for the script.
                http::async_read(self->ws_.next_layer(), self->buffer_, self->request_,
                                 [self, onReady](beast::error_code ec, std::size_t) {
                                     if (ec) return self->markClosed(std::nullopt);
                                     self->target = std::string(self->request_.target());
                                     for (const auto& field : self->request_) {
                                         std::string name(field.name_string());
                                         // Names are stored in lower case, so a script must look
                                         // them up that way. When a name is repeated, the last
                                         // value wins.
                                         for (auto& c : name)
                                             c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                                         self->headers[name] = std::string(field.value());
                                     }
                                     // 64u << 20 is 67108864 bytes, the largest client message
                                     // this side will take.
                                     self->ws_.read_message_max(64u << 20);
                                     self->ws_.async_accept(self->request_, [self, onReady](beast::error_code ec) {
                                         if (ec) return self->markClosed(std::nullopt);
                                         self->readNext();
                                         onReady();
                                     });
                                 });
            });
    }

    std::optional<std::string> read(double timeoutSeconds) override {
        std::unique_lock lock(mutex_);
        const bool ready = changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                             [&] { return readIndex_ < messages_.size() || closed_; });
        // Messages that came in before the connection closed are still handed out one by one; none
        // is returned once they are used up or the time is over.
        if (!ready || readIndex_ >= messages_.size()) return std::nullopt;
        return messages_[readIndex_++].text;
    }

    void sendText(const std::string& text) override { enqueue({Write::Kind::text, text}); }
    void sendBinary(const std::string& bytes) override { enqueue({Write::Kind::binary, bytes}); }
    void close(std::uint16_t code) override { enqueue({Write::Kind::close, {}, code}); }
    void drop() override { enqueue({Write::Kind::drop, {}}); }
    void sendTextSlowly(const std::string& text, double secondsPerByte) override {
        // 125 is the largest length that fits in a frame's second byte; 126 and 127 announce a
        // longer length field, which this hand-made header does not have.
        if (text.size() > 125) throw std::invalid_argument("sendTextSlowly takes up to 125 bytes");
        // 0x81 marks a final text frame. Server frames are not masked, so the second byte is the
        // plain length: "hello" becomes 81 05 and five bytes of text.
        std::string frame{'\x81', static_cast<char>(text.size())};
        enqueue({Write::Kind::trickle, frame + text, 0, secondsPerByte});
    }
    void freeze(double seconds) override {
        // Sleeps on the one thread that runs the io_context, so the other sessions and the
        // acceptor stand still as well. The call itself returns at once.
        asio::post(ws_.get_executor(),
                   [seconds] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
    }

    std::optional<std::uint16_t> clientCloseCode(double timeoutSeconds) override {
        std::unique_lock lock(mutex_);
        // Waits for any end of the connection; if that came without a close frame, the result is
        // none, just as on a timeout.
        changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return closed_; });
        return closeCode_;
    }

    std::vector<Message> received() override {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // Drops the socket from the server's side (the mock is going away).
    void shutdown() {
        // Closing the socket makes the pending read fail, and that wakes a script blocked in
        // read() or clientCloseCode().
        asio::post(ws_.get_executor(), [self = shared_from_this()] { self->dropSocket(); });
    }

private:
    void enqueue(Write write) {
        // Posting moves the write to the io thread and keeps the order of the script's calls. The
        // caller does not wait and does not learn whether the write succeeded.
        asio::post(ws_.get_executor(), [self = shared_from_this(), write = std::move(write)]() mutable {
            self->writes_.push_back(std::move(write));
            self->writeNext();
        });
    }

    // Starts the front write unless one is running, since the stream allows just one write at a
    // time. Each completion calls this again until the queue is empty.
    void writeNext() {
        if (writing_ || writes_.empty()) return;
        // The entry stays at the front while it is being sent, because the asynchronous write
        // points into its `data`. Appending to a deque leaves this reference valid.
        Write& write = writes_.front();
        // A drop takes effect when it reaches the front: with text, drop, text queued, the first
        // text is written and the second is discarded.
        if (write.kind == Write::Kind::drop) {
            writes_.clear();
            return dropSocket();
        }
        writing_ = true;
        auto after = [self = shared_from_this()](beast::error_code, std::size_t = 0) {
            self->writing_ = false;
            if (!self->writes_.empty()) self->writes_.pop_front();
            self->writeNext();
        };
        // trickle() resets `writing_` and pops the entry itself, so it does not use `after`.
        if (write.kind == Write::Kind::trickle) return trickle(0);
        if (write.kind == Write::Kind::close) {
            ws_.async_close(websocket::close_reason(write.code), [after](beast::error_code ec) { after(ec); });
            return;
        }
        // The text or binary mode stays set on the stream, so it has to be chosen again before
        // each write.
        ws_.text(write.kind == Write::Kind::text);
        ws_.async_write(asio::buffer(write.data), after);
    }

    // Writes the front write's bytes one at a time under the TLS layer, each in its own record.
    void trickle(std::size_t next) {
        Write& write = writes_.front();
        // The end of the frame: "hi" is four bytes with its header, so the calls run from
        // trickle(0) to trickle(4), and the last one moves on to the next write.
        if (next == write.data.size()) {
            writing_ = false;
            writes_.pop_front();
            return writeNext();
        }
        asio::async_write(
            ws_.next_layer(), asio::buffer(write.data.data() + next, 1),
            [self = shared_from_this(), next](beast::error_code ec, std::size_t) {
                // A frame cut off in the middle cannot be followed by another one, so the rest of
                // the queue goes too.
                if (ec) {
                    self->writing_ = false;
                    self->writes_.clear();
                    return;
                }
                self->trickleTimer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(self->writes_.front().secondsPerByte)));
                self->trickleTimer_.async_wait([self, next](beast::error_code) { self->trickle(next + 1); });
            });
    }

    void readNext() {
        ws_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                std::optional<std::uint16_t> code;
                // Only a close frame from the client supplies a code; a reset or a dropped socket
                // leaves it empty.
                if (ec == websocket::error::closed) code = self->ws_.reason().code;
                return self->markClosed(code);
            }
            Message message{beast::buffers_to_string(self->readBuffer_.data()), !self->ws_.got_text()};
            // async_read appends to the buffer, so without this the next message would begin with
            // the text of this one.
            self->readBuffer_.consume(self->readBuffer_.size());
            {
                std::lock_guard lock(self->mutex_);
                self->messages_.push_back(std::move(message));
            }
            self->changed_.notify_all();
            self->readNext();
        });
    }

    void markClosed(std::optional<std::uint16_t> code) {
        {
            std::lock_guard lock(mutex_);
            // The first end decides the code; later calls leave it as it is.
            if (!closed_) closeCode_ = code;
            closed_ = true;
        }
        changed_.notify_all();
    }

    // Closes TCP directly, with neither a WebSocket close frame nor a TLS goodbye. Errors are
    // ignored because the socket may already be closed.
    void dropSocket() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close(ignored);
    }

    websocket::stream<ssl::stream<tcp::socket>> ws_;
    asio::steady_timer trickleTimer_;
    beast::flat_buffer buffer_;
    beast::flat_buffer readBuffer_;
    http::request<http::string_body> request_;
    std::deque<Write> writes_;
    bool writing_ = false;
    // Guards the fields below that script threads share with the io thread: messages, read
    // position, closed flag and close code.
    std::mutex mutex_;
    std::condition_variable changed_;
    // Entries are not removed; `readIndex_` marks the next one for read(), so received() can still
    // return the full list.
    std::vector<Message> messages_;
    std::size_t readIndex_ = 0;
    bool closed_ = false;
    std::optional<std::uint16_t> closeCode_;
};

}  // namespace

std::optional<std::string> LiveMockSession::readUntil(const std::string& needle, double timeoutSeconds) {
    // One deadline covers all the reads. With 5 seconds and a non-matching message after 4, the
    // next read may wait just 1 more. Messages passed over are used up for later read() calls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (true) {
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        auto message = read(left);
        if (!message) return std::nullopt;
        if (message->find(needle) != std::string::npos) return message;
    }
}

// `mutex` guards the scripts, their position, the sessions and the script threads, which the io
// thread shares with the test's thread.
struct LiveServiceMock::Impl {
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Script> scripts;
    std::size_t nextScript = 0;
    std::vector<std::shared_ptr<Session>> sessions;
    std::vector<std::thread> scriptThreads;
    std::atomic<int>* connections = nullptr;
    std::string folder;

    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            // Closing the acceptor ends up here, and not calling accept() again ends the loop.
            if (ec) return;
            auto session = std::make_shared<Session>(std::move(socket), tls);
            Script script;
            {
                std::lock_guard lock(mutex);
                sessions.push_back(session);
                // With two scripts, connections get indexes 0, 1, 1, 1 and so on. The place is
                // taken at the TCP accept, so a client whose handshake fails still uses one up.
                // Without scripts the function stays empty and the connection is merely read.
                if (!scripts.empty()) script = scripts[std::min(nextScript, scripts.size() - 1)];
                ++nextScript;
            }
            session->start([this, session, script] {
                connections->fetch_add(1);
                changed.notify_all();
                std::lock_guard lock(mutex);
                // A thread of its own lets the script block in read() while the io thread goes on
                // delivering messages.
                scriptThreads.emplace_back([session, script] {
                    if (script) script(*session);
                });
            });
            accept();
        });
    }
};

LiveServiceMock::LiveServiceMock() : impl_(std::make_unique<Impl>()) {
    impl_->connections = &connections_;
    char pattern[] = "/tmp/pinloom-live-mock-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the name is a writable array.
    check(::mkdtemp(pattern) != nullptr, "folder");
    impl_->folder = pattern;

    Key caKey = makeKey();
    Cert ca = makeCertificate(caKey.get(), "Pinloom test authority", nullptr, nullptr, 1, true, "");
    Key serverKey = makeKey();
    // The client checks the name it asked for, so the real service host must be listed although
    // the server listens on loopback.
    const std::string altNames =
        "DNS:" + std::string(GeminiLiveProtocol::serviceHost()) + ",DNS:localhost,IP:127.0.0.1";
    Cert server = makeCertificate(serverKey.get(), "live mock", ca.get(), caKey.get(), 2, false, altNames);

    caFile_ = impl_->folder + "/ca.pem";
    FILE* file = std::fopen(caFile_.c_str(), "w");
    check(file != nullptr, "ca file");
    PEM_write_X509(file, ca.get());
    std::fclose(file);

    // The TLS context keeps its own references, so the local certificate and key may go out of
    // scope after this.
    check(SSL_CTX_use_certificate(impl_->tls.native_handle(), server.get()) == 1, "server certificate");
    check(SSL_CTX_use_PrivateKey(impl_->tls.native_handle(), serverKey.get()) == 1, "server key");

    // Port 0 lets the system choose a free port; the real number is read back after the bind.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // The first accept must be pending before the thread starts, since run() returns at once when
    // there is no work.
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

// The order matters: close the acceptor, drop the sessions so that blocked scripts wake, join the
// scripts, and only then stop the io thread, which has to deliver those wake-ups.
LiveServiceMock::~LiveServiceMock() {
    asio::post(impl_->io, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
    });
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(impl_->mutex);
        sessions = impl_->sessions;
    }
    for (auto& session : sessions) session->shutdown();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        // The threads are moved out so that the joins happen without the lock, which the io thread
        // may need meanwhile.
        threads = std::move(impl_->scriptThreads);
    }
    for (auto& thread : threads) thread.join();
    impl_->io.stop();
    impl_->thread.join();
    std::filesystem::remove_all(impl_->folder);
}

void LiveServiceMock::addScript(Script script) {
    // The io thread may be picking a script at this moment. A script has to be added before the
    // connection it is meant for arrives.
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.push_back(std::move(script));
}

bool LiveServiceMock::waitForConnections(int count, double timeoutSeconds) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                   [&] { return connections_.load() >= count; });
}

URLSessionWebSocketTransport::Options LiveServiceMock::transportOptions() const {
    URLSessionWebSocketTransport::Options options;
    options.extraTrustAnchorsFile = caFile_;
    options.hostOverrides[std::string(GeminiLiveProtocol::serviceHost())] = "127.0.0.1:" + std::to_string(port_);
    return options;
}

std::shared_ptr<URLSessionWebSocketTransport> LiveServiceMock::makeTransport() const {
    return std::make_shared<URLSessionWebSocketTransport>(transportOptions());
}

std::string setupCompleteFrame() { return R"({"setupComplete":{}})"; }

std::string interimFrame(const std::string& text) {
    // The nested braces become JSON objects: "hi" gives
    // {"serverContent":{"interimInputTranscription":{"text":"hi"}}}.
    return nlohmann::json{{"serverContent", {{"interimInputTranscription", {{"text", text}}}}}}.dump();
}

std::string finalFrame(const std::string& text, bool finished) {
    // Differs from the interim frame in its key, `inputTranscription`, and in the `finished` flag,
    // which is written even when false.
    return nlohmann::json{{"serverContent", {{"inputTranscription", {{"text", text}, {"finished", finished}}}}}}.dump();
}

std::string turnCompleteFrame() { return R"({"serverContent":{"turnComplete":true}})"; }

}  // namespace pinloom::testing
