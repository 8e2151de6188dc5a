/*
 * Opens TLS WebSocket connections and runs their work on one network thread. A connection object
 * only posts calls to that thread, where its session holds the real state, so sessions need no
 * locks. A session resolves, connects, secures and upgrades in turn; texts and a receive asked for
 * meanwhile wait until it is open. The first failure is kept, handed to whatever is waiting and to
 * later sends and receives, and the socket is dropped. Completions run on the network thread, so
 * one that blocks holds up the transport's other connections too.
 */
#include "PinloomVoice/live/URLSessionWebSocketTransport.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>

namespace pinloom {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// `host` stays the name asked for even when another address is dialled: it goes into the TLS
// server name, the certificate check and the Host header.
struct Endpoint {
    std::string host;
    std::string port = "443";
    std::string target;
};

// Only wss://host[:port]/path: the key travels in a header, so it must never go out unencrypted.
std::optional<Endpoint> parseEndpoint(const std::string& url) {
    constexpr std::string_view scheme = "wss://";
    if (!url.starts_with(scheme)) return std::nullopt;
    const std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    Endpoint endpoint;
    // After the scheme, "host:8443/live" gives the authority "host:8443" and the target "/live".
    // Without a slash, substr(0, npos) takes the whole rest and the target becomes "/".
    std::string authority = rest.substr(0, slash);
    endpoint.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (endpoint.target.find_first_of("?#") != std::string::npos) return std::nullopt;
    // "host:8443" becomes the host "host" and the port "8443". A colon followed by nothing or by a
    // non-digit is refused; without a colon the port stays 443.
    if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
        endpoint.port = authority.substr(colon + 1);
        authority.resize(colon);
        if (endpoint.port.empty() || endpoint.port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
    }
    // Refuses an empty host, a user name before '@' and a bracketed IPv6 address.
    if (authority.empty() || authority.find_first_of("@[] ") != std::string::npos) return std::nullopt;
    endpoint.host = authority;
    return endpoint;
}

// A header value that would change the shape of the request (a line break, a control character)
// is refused rather than sent.
bool isSafeHeaderValue(const std::string& value) {
    // Accepts visible ASCII only, so a value with a space or a non-ASCII letter is refused too. An
    // empty value passes, because all_of is true for an empty range.
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x21 && byte <= 0x7e;
    });
}

VoiceTransportError networkError(int code, std::string description) {
    return {VoiceTransportError::Domain::network, code, std::move(description)};
}

}  // namespace

// Shared by the transport and its connections, so the thread runs on after the transport is gone
// for as long as a connection object still holds this.
struct URLSessionWebSocketTransport::Network {
    asio::io_context io;
    // Keeps io.run() from returning while no connection has work; without it the thread would end
    // before the first connect().
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    ssl::context tls{ssl::context::tls_client};
    // Set once io.run() has returned. It gives the destructor something to wait on with a time
    // limit, which thread::join() does not offer.
    std::promise<void> stopped;
    std::thread thread;

    // The thread starts last: load_verify_file() throws on a file it cannot load, and a running
    // std::thread destroyed during that unwinding would terminate the program.
    explicit Network(const Options& options) {
        tls.set_default_verify_paths();
        if (!options.extraTrustAnchorsFile.empty()) tls.load_verify_file(options.extraTrustAnchorsFile);
        // With these versions switched off, TLS 1.2 is the oldest that can be negotiated.
        tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        thread = std::thread([this] {
            io.run();
            stopped.set_value();
        });
    }

    ~Network() {
        // Without the guard, io.run() returns as soon as no handler is left. If that takes more
        // than 3 seconds, stop() makes it return with work still queued. The default close limit
        // of 2 seconds fits inside this wait; a longer closeTimeoutSeconds may be cut short.
        guard.reset();
        // Closing handshakes still under way get their own time limit to finish.
        if (stopped.get_future().wait_for(std::chrono::seconds(3)) != std::future_status::ready) io.stop();
        thread.join();
    }
};

namespace {

// The state of one WebSocket, touched only on the network thread. Its asynchronous handlers hold a
// shared_ptr to it, so it outlives the connection object until the last of them has run.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(asio::io_context& io, ssl::context& tls, VoiceWebSocketRequest request,
            const URLSessionWebSocketTransport::Options& options)
        : resolver_(io), ws_(io, tls), timer_(io), messageTimer_(io), request_(std::move(request)), options_(options) {}

    // Must run before the other calls and only once a shared_ptr owns the session, since it uses
    // shared_from_this(). A failure here has no completion to go to yet, so failure_ keeps it for
    // the first send or receive.
    void start() {
        auto endpoint = parseEndpoint(request_.url);
        if (!endpoint) return fail({VoiceTransportError::Domain::other, 0, "只支持 wss 连接"});
        for (const auto& header : request_.headers) {
            if (!isSafeHeaderValue(header.second))
                return fail(networkError(VoiceTransportError::userAuthenticationRequired, "请求头含有无效字符"));
        }
        endpoint_ = *endpoint;
        std::string host = endpoint_.host;
        std::string port = endpoint_.port;
        // An override changes only where to dial; endpoint_ keeps the URL's host and port. An
        // override without a colon keeps the URL's port.
        if (auto found = options_.hostOverrides.find(endpoint_.host); found != options_.hostOverrides.end()) {
            const auto colon = found->second.rfind(':');
            host = found->second.substr(0, colon);
            if (colon != std::string::npos) port = found->second.substr(colon + 1);
        }
        // One limit covers resolving, connecting, securing and upgrading together, not each step
        // on its own.
        timer_.expires_after(requestLimit());
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->phase_ != Phase::connecting) return;
            // Must be set before the cancelling below: the interrupted step then ends with an
            // abort error, which mapError() would otherwise report as cancelled instead of timed
            // out.
            self->timedOut_ = true;
            self->resolver_.cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(self->ws_).socket().close(ignored);
        });
        resolver_.async_resolve(host, port,
                                [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                                    if (ec) return self->fail(self->mapError(ec, Stage::resolving));
                                    self->onResolved(results);
                                });
    }

    void sendText(std::string text, VoiceWebSocketConnection::SendCompletion done) {
        if (failure_) return done(failure_);
        // A text sent while connecting waits here, and onOpen() starts the queue. Once open,
        // writeNext() does nothing if a write is already running.
        writes_.push_back({std::move(text), std::move(done)});
        if (phase_ == Phase::open) writeNext();
    }

    void receive(VoiceWebSocketConnection::ReceiveCompletion done) {
        if (failure_) return done({{}, failure_});
        // Only one receive may wait at a time. The second is refused with its own error, while the
        // first one and the connection carry on.
        if (pendingReceive_)
            return done({{}, VoiceTransportError{VoiceTransportError::Domain::other, 0, "已有等待中的接收"}});
        pendingReceive_ = std::move(done);
        if (phase_ == Phase::open) readNext();
    }

    void close(std::uint16_t code, std::optional<std::string> reason) {
        if (phase_ == Phase::closing || phase_ == Phase::closed) return;
        // Read before failAll(), which sets failure_ and would make this false. Only an open
        // connection can do a closing handshake; one still connecting is simply dropped.
        const bool wasOpen = phase_ == Phase::open && !failure_;
        failAll(networkError(VoiceTransportError::cancelled, "连接已关闭"));
        if (!wasOpen) return dropSocket();
        phase_ = Phase::closing;
        timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(options_.closeTimeoutSeconds)));
        // Whichever comes first, this limit or the end of the handshake, drops the socket.
        // Cancelling the timer runs this handler with an error, which it ignores.
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->dropSocket();
        });
        websocket::close_reason why(code);
        if (reason) why.reason = *reason;
        ws_.async_close(why, [self = shared_from_this()](beast::error_code) {
            self->timer_.cancel();
            self->dropSocket();
        });
    }

    // The owner let go without closing: the socket goes without a closing handshake.
    void abandon() {
        if (phase_ == Phase::closing || phase_ == Phase::closed) return;
        failAll(networkError(VoiceTransportError::cancelled, "连接已关闭"));
        dropSocket();
    }

private:
    // `connecting` lasts from the resolving to the end of the upgrade. `closing` is entered only
    // by close() on an open connection, and dropSocket() ends in `closed` from any phase.
    enum class Phase { connecting, open, closing, closed };
    // The step an error came from, since mapError() reads the same error code differently in
    // different steps.
    enum class Stage { resolving, connecting, securing, upgrading, open };

    // The request's time limit: for the opening, for a silent peer and for the rest of a message
    // once it has started arriving.
    std::chrono::steady_clock::duration requestLimit() const {
        // Zero, a negative number and NaN all fail the comparison and give 60 seconds.
        const double limit = request_.timeoutSeconds > 0 ? request_.timeoutSeconds : 60;
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit));
    }

    // Once open, a peer that sends nothing for half the request's limit is pinged, and one that still
    // sends nothing (not even the pong) by the whole limit fails the connection. A quiet but live
    // service answers the pings, so a connection waiting for its next dictation stays open.
    websocket::stream_base::timeout openLimits(std::chrono::steady_clock::duration handshake) const {
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = handshake;
        limits.idle_timeout = requestLimit();
        limits.keep_alive_pings = true;
        return limits;
    }

    void onResolved(const tcp::resolver::results_type& results) {
        // close() or abandon() may have run while this step's success was already queued. The same
        // test opens each later step, so a dropped session goes no further.
        if (failure_) return;
        beast::get_lowest_layer(ws_).async_connect(
            results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return self->fail(self->mapError(ec, Stage::connecting));
                self->onConnected();
            });
    }

    void onConnected() {
        // The server name must be set before the handshake, as it travels in the first TLS
        // message; a server with several certificates picks one by it.
        if (failure_) return;
        // The certificate must be valid for the host name asked for, whatever address answered.
        if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), endpoint_.host.c_str()))
            return fail(networkError(VoiceTransportError::secureConnectionFailed, "无法建立安全连接"));
        ws_.next_layer().set_verify_mode(ssl::verify_peer);
        ws_.next_layer().set_verify_callback(ssl::host_name_verification(endpoint_.host));
        ws_.next_layer().async_handshake(ssl::stream_base::client, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail(self->mapError(ec, Stage::securing));
            self->onSecured();
        });
    }

    void onSecured() {
        if (failure_) return;
        // Copied into the decorator, which the stream keeps and calls while it builds the upgrade
        // request. set() replaces a field of the same name, so of two headers with one name the
        // last wins.
        auto headers = request_.headers;
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            req.erase(http::field::user_agent);
            for (const auto& header : headers) req.set(header.first, header.second);
        }));
        // The opening is timed by timer_; the idle limit starts with the open connection.
        ws_.set_option(openLimits(std::chrono::hours(1)));
        ws_.read_message_max(0);  // readSome() holds messages to the limit
        // Each text goes out as a single frame instead of being split to fit the write buffer.
        ws_.auto_fragment(false);
        // The port is named only when it is not the default: "host" for 443, "host:8443" for 8443.
        std::string hostField = endpoint_.host;
        if (endpoint_.port != "443") hostField += ":" + endpoint_.port;
        ws_.async_handshake(response_, hostField, endpoint_.target, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->fail(self->mapError(ec, Stage::upgrading));
            self->onOpen();
        });
    }

    void onOpen() {
        if (failure_) return;
        // An expiry already queued can no longer be cancelled; the phase test in its handler makes
        // it do nothing once the phase is open.
        timer_.cancel();
        phase_ = Phase::open;
        // A closing handshake, ours or the peer's, gets the close limit.
        ws_.set_option(openLimits(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(options_.closeTimeoutSeconds))));
        if (!writes_.empty()) writeNext();
        if (pendingReceive_) readNext();
    }

    // Sends the queue one text at a time, because the stream allows a single write in progress.
    // Each completed write starts the next, which keeps the order of the calls.
    void writeNext() {
        if (writing_ || writes_.empty() || failure_) return;
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(writes_.front().first),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->writing_ = false;
                            if (self->writes_.empty()) return;  // failed meanwhile: its completion already ran
                            // The failed text is still at the front of the queue, so fail()
                            // reports the error to it along with those behind it.
                            if (ec) return self->fail(self->mapError(ec, Stage::open));
                            auto done = std::move(self->writes_.front().second);
                            // Removed before its completion runs, so a later failure cannot
                            // complete the same text twice.
                            self->writes_.pop_front();
                            done(std::nullopt);
                            self->writeNext();
                        });
    }

    void readNext() {
        // Reading goes on only while a receive waits, so no message is taken off the stream
        // without someone to hand it to.
        if (reading_ || !pendingReceive_ || failure_) return;
        reading_ = true;
        buffer_.clear();
        readSome();
    }

    // Reads a message piece by piece, so that one over the limit fails as soon as it gets there.
    void readSome() {
        ws_.async_read_some(buffer_, 64 * 1024, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // failAll() has already answered the receive, so the result of this read, good or bad,
            // is dropped.
            if (!self->pendingReceive_) {
                self->reading_ = false;
                return;
            }
            if (ec) {
                self->reading_ = false;
                return self->fail(self->mapError(ec, Stage::open));
            }
            // The buffer holds the message so far, across frames. Exactly 4,194,304 bytes pass and
            // one more fails. A step adds at most 64 KiB, so that is the most the buffer can run
            // over.
            if (self->buffer_.size() > URLSessionWebSocketTransport::maximumMessageSize) {
                self->reading_ = false;
                return self->fail(networkError(VoiceTransportError::messageTooLarge, "服务端消息超过 4 MiB"));
            }
            if (!self->ws_.is_message_done()) {
                // Only the first piece starts the deadline; later pieces do not extend it. A
                // message that arrives in one read never starts it.
                if (!self->messageStarted_) self->startMessageDeadline();
                return self->readSome();
            }
            self->reading_ = false;
            self->stopMessageDeadline();
            // flat_buffer keeps its content in one contiguous block, so a single pointer and size
            // cover the whole message. It is copied out before clear() empties the buffer.
            const auto data = self->buffer_.data();
            const auto* bytes = static_cast<const std::uint8_t*>(data.data());
            std::vector<std::uint8_t> message(bytes, bytes + data.size());
            self->buffer_.clear();
            // The slot is emptied before the completion runs, so the next receive finds it free.
            auto done = std::move(*self->pendingReceive_);
            self->pendingReceive_.reset();
            done({std::move(message), std::nullopt});
        });
    }

    // A peer that sends every frame's bytes just often enough to look alive still has to finish a
    // message it has started within the request's limit.
    void startMessageDeadline() {
        // With a limit of 60 seconds, a message whose first piece comes 10 seconds after opening
        // must be complete by second 70, however steadily its pieces arrive.
        messageStarted_ = true;
        messageTimer_.expires_after(requestLimit());
        messageTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->messageStarted_ || self->phase_ != Phase::open) return;
            self->fail(networkError(VoiceTransportError::timedOut, "接收服务端消息超时"));
        });
    }

    void stopMessageDeadline() {
        messageStarted_ = false;
        messageTimer_.cancel();
    }

    // The order of the tests decides the answer: causes that mean the same in any step come first,
    // then those that depend on the stage, and a lost connection is what remains.
    VoiceTransportError mapError(const beast::error_code& ec, Stage stage) const {
        using E = VoiceTransportError;
        if (timedOut_ || ec == beast::error::timeout) return networkError(E::timedOut, "连接超时");
        // Tested before the stage, so a connect aborted by close() counts as cancelled and not as
        // an unreachable server.
        if (ec == asio::error::operation_aborted) return networkError(E::cancelled, "连接已关闭");
        if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
            ec == asio::error::no_data || ec == asio::error::no_recovery)
            return networkError(E::cannotFindHost, "找不到服务器");
        if (ec == asio::error::network_unreachable || ec == asio::error::network_down)
            return networkError(E::notConnectedToInternet, "当前无网络连接");
        if (stage == Stage::connecting || ec == asio::error::connection_refused || ec == asio::error::host_unreachable)
            return networkError(E::cannotConnectToHost, "无法连接到服务器");
        if (stage == Stage::securing) return networkError(E::secureConnectionFailed, "无法建立安全连接");
        // The server answered with HTTP but did not switch protocols. response_ then holds that
        // answer, and 401 or 403 point to the key rather than to the server.
        if (ec == websocket::error::upgrade_declined) {
            const unsigned status = response_.result_int();
            if (status == 401 || status == 403) return networkError(E::userAuthenticationRequired, "服务端拒绝了密钥");
            return networkError(E::badServerResponse, "服务端拒绝了连接（HTTP " + std::to_string(status) + "）");
        }
        // Other WebSocket errors share one error category. During the upgrade they mean a
        // malformed reply; an error of another category falls through to the lost connection.
        if (stage == Stage::upgrading &&
            ec.category() == websocket::make_error_code(websocket::error::upgrade_declined).category())
            return networkError(E::badServerResponse, "服务端的握手回应无效");
        if (ec == websocket::error::message_too_big) return networkError(E::messageTooLarge, "服务端消息超过 4 MiB");
        if (ec == websocket::error::closed) return networkError(E::networkConnectionLost, "服务端关闭了连接");
        return networkError(E::networkConnectionLost, "网络连接已中断");
    }

    // Later errors are ignored, so the abort errors that dropSocket() causes in running operations
    // cannot replace the first cause. During a closing handshake this returns at once, leaving the
    // socket to close().
    void fail(VoiceTransportError error) {
        if (failure_) return;
        failAll(std::move(error));
        dropSocket();
    }

    void failAll(VoiceTransportError error) {
        // Set before any completion runs, so sends and receives that arrive later are refused with
        // the same error.
        if (!failure_) failure_ = std::move(error);
        // Moved out first, so the member queue is already empty while the completions run; the
        // write handler takes an empty queue as the sign that its text was answered.
        auto writes = std::move(writes_);
        writes_.clear();
        for (auto& write : writes) write.second(failure_);
        if (pendingReceive_) {
            auto done = std::move(*pendingReceive_);
            pendingReceive_.reset();
            done({{}, failure_});
        }
    }

    // Ends every wait: closing the socket makes running reads and writes finish with an error, and
    // their handlers then release the session. Socket errors are ignored, since the socket may
    // never have been opened.
    void dropSocket() {
        phase_ = Phase::closed;
        timer_.cancel();
        stopMessageDeadline();
        resolver_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    tcp::resolver resolver_;
    Stream ws_;
    // Times the opening first and, after onOpen() has cancelled it, the closing handshake.
    asio::steady_timer timer_;
    asio::steady_timer messageTimer_;
    VoiceWebSocketRequest request_;
    URLSessionWebSocketTransport::Options options_;
    Endpoint endpoint_;
    Phase phase_ = Phase::connecting;
    bool timedOut_ = false;
    // Set once and never cleared; a session that has failed cannot be used again.
    std::optional<VoiceTransportError> failure_;
    std::deque<std::pair<std::string, VoiceWebSocketConnection::SendCompletion>> writes_;
    bool writing_ = false;
    std::optional<VoiceWebSocketConnection::ReceiveCompletion> pendingReceive_;
    bool reading_ = false;
    bool messageStarted_ = false;
    beast::flat_buffer buffer_;
    // The server's answer to the upgrade, kept as a member because mapError() reads its HTTP
    // status after the handshake has failed.
    http::response<http::string_body> response_;
};

// The caller's side of a session. Posting makes its methods callable from any thread, and they
// return before the work is done.
class URLSessionWebSocketConnection final : public VoiceWebSocketConnection {
public:
    URLSessionWebSocketConnection(std::shared_ptr<URLSessionWebSocketTransport::Network> network,
                                  std::shared_ptr<Session> session)
        : network_(std::move(network)), session_(std::move(session)) {
        // Posted here, before a caller can hold the object, so start() is ahead of every send,
        // receive or close in the loop's queue.
        asio::post(network_->io, [session = session_] { session->start(); });
    }
    ~URLSessionWebSocketConnection() override {
        // The posted handler keeps the session alive until abandon() has run. After close() has
        // begun, abandon() does nothing and the closing handshake may finish.
        asio::post(network_->io, [session = session_] { session->abandon(); });
    }

    void sendText(std::string text, SendCompletion done) override {
        asio::post(network_->io, [session = session_, text = std::move(text), done = std::move(done)]() mutable {
            session->sendText(std::move(text), std::move(done));
        });
    }
    void receive(ReceiveCompletion done) override {
        asio::post(network_->io,
                   [session = session_, done = std::move(done)]() mutable { session->receive(std::move(done)); });
    }
    void close(std::uint16_t code, std::optional<std::string> reason) override {
        asio::post(network_->io,
                   [session = session_, code, reason = std::move(reason)] { session->close(code, reason); });
    }

private:
    // Declared before session_ and so released after it: the session's socket and timers belong to
    // network_->io.
    std::shared_ptr<URLSessionWebSocketTransport::Network> network_;
    std::shared_ptr<Session> session_;
};

}  // namespace

URLSessionWebSocketTransport::URLSessionWebSocketTransport() : URLSessionWebSocketTransport(Options{}) {}

// Network reads options_, not the moved-from parameter. This works because the class declares
// options_ before network_, and members are initialised in that order.
URLSessionWebSocketTransport::URLSessionWebSocketTransport(Options options)
    : options_(std::move(options)), network_(std::make_shared<Network>(options_)) {}

URLSessionWebSocketTransport::~URLSessionWebSocketTransport() = default;

// The session gets its own copies of the request and options, so the caller's request need not
// outlive this call.
std::shared_ptr<VoiceWebSocketConnection> URLSessionWebSocketTransport::connect(const VoiceWebSocketRequest& request) {
    auto session = std::make_shared<Session>(network_->io, network_->tls, request, options_);
    return std::make_shared<URLSessionWebSocketConnection>(network_, std::move(session));
}

}  // namespace pinloom
