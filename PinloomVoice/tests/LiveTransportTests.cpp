// The WebSocket client against the loopback service over TLS: messages as bytes, the message size
// limit, close codes, certificate checks and the handshake's time limit.
#include "PinloomVoice/live/GeminiLiveProtocol.h"
#include "PinloomVoice/live/URLSessionWebSocketTransport.h"
#include "PinloomVoice/tests/LiveServiceMock.h"

#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pinloom;
using namespace pinloom::testing;

namespace {

// Turns the callback send into a blocking call. The expectation only records a failure after ten
// seconds. The get() after it still waits for the callback, so `done`, captured by reference,
// stays in scope until a value has been set. Use it only where the send is sure to complete.
std::optional<VoiceTransportError> sendNow(VoiceWebSocketConnection& connection, std::string text) {
    std::promise<std::optional<VoiceTransportError>> done;
    auto result = done.get_future();
    connection.sendText(std::move(text), [&done](auto error) { done.set_value(std::move(error)); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result.get();
}

// Works like sendNow, for one message. Received carries both the error and the bytes, so callers
// check `error` before they trust the bytes. A receive that may stay pending belongs in
// receiveWithin instead, because get() here has no time limit of its own.
VoiceWebSocketConnection::Received receiveNow(VoiceWebSocketConnection& connection) {
    std::promise<VoiceWebSocketConnection::Received> done;
    auto result = done.get_future();
    connection.receive([&done](auto received) { done.set_value(std::move(received)); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result.get();
}

// Copies by iterator range rather than as a C string, so a NUL byte inside a message would survive
// the comparison.
std::string text(const VoiceWebSocketConnection::Received& received) {
    return std::string(received.bytes.begin(), received.bytes.end());
}

}  // namespace

TEST(LiveTransport, messagesArriveAsBytesWithTheKeyInItsHeader) {
    LiveServiceMock mock;
    // The script fills these promises and the test body reads them, so the headers and target are
    // handed over without a data race and without an assertion inside the script.
    std::promise<std::map<std::string, std::string>> seenHeaders;
    std::promise<std::string> seenTarget;
    mock.addScript([&](LiveMockSession& session) {
        seenHeaders.set_value(session.headers);
        seenTarget.set_value(session.target);
        EXPECT_EQ(session.read(), "hello");
        // The same frame goes out once as a text message and once as a binary one. The client has
        // to deliver both as identical bytes, which is why the loop below checks two messages with
        // one set of expectations.
        session.sendText(setupCompleteFrame());
        session.sendBinary(setupCompleteFrame());
        // An empty message is still a message: it has to complete a receive with no error and no
        // bytes, not be skipped or taken for a close.
        session.sendText("");
        session.read();
    });
    auto transport = mock.makeTransport();
    // The key is passed with a space on each side and a newline at its end. The header checked
    // below holds just "test-key", so building the request has to trim it, or the line break would
    // end up in the handshake.
    auto connection = transport->connect(GeminiLiveProtocol::makeWebSocketRequest(" test-key \n"));
    EXPECT_EQ(sendNow(*connection, "hello"), std::nullopt);
    for (int i = 0; i < 2; ++i) {
        const auto received = receiveNow(*connection);
        EXPECT_EQ(received.error, std::nullopt);
        EXPECT_EQ(received.bytes.size(), 20u);
        EXPECT_EQ(text(received), R"({"setupComplete":{}})");
    }
    const auto empty = receiveNow(*connection);
    EXPECT_EQ(empty.error, std::nullopt);
    EXPECT_TRUE(empty.bytes.empty());
    // This get() cannot stall here: the script sets both promises before it sends its first
    // message, and three messages have already arrived. The header names are looked up in lower
    // case.
    const auto headers = seenHeaders.get_future().get();
    EXPECT_EQ(headers.at("x-goog-api-key"), "test-key");
    EXPECT_EQ(headers.count("user-agent"), 0u);
    EXPECT_EQ(seenTarget.get_future().get(), GeminiLiveProtocol::endpointPath);
    connection->close(1000, std::nullopt);
}

// Pins the limit from both sides. A message of exactly maximumMessageSize bytes is delivered
// whole, and one byte more fails the receive with messageTooLarge instead of arriving cut short.
TEST(LiveTransport, messagesOverFourMebibytesFailTheReceive) {
    LiveServiceMock mock;
    mock.addScript([](LiveMockSession& session) {
        session.read();
        session.sendText(std::string(URLSessionWebSocketTransport::maximumMessageSize, 'a'));
        session.sendText(std::string(URLSessionWebSocketTransport::maximumMessageSize + 1, 'b'));
        // Used here for its wait, not its result: the script stays with the session while the
        // client reads two large messages, rather than returning right after queueing them.
        session.clientCloseCode();
    });
    auto transport = mock.makeTransport();
    auto connection = transport->connect(GeminiLiveProtocol::makeWebSocketRequest("k"));
    sendNow(*connection, "go");
    const auto largest = receiveNow(*connection);
    EXPECT_EQ(largest.error, std::nullopt);
    EXPECT_EQ(largest.bytes.size(), URLSessionWebSocketTransport::maximumMessageSize);
    const auto tooLarge = receiveNow(*connection);
    ASSERT_TRUE(tooLarge.error);
    EXPECT_EQ(tooLarge.error->code, VoiceTransportError::messageTooLarge);
    // The oversized message ends the connection, not just that one receive, so a later send has to
    // report an error too.
    EXPECT_TRUE(sendNow(*connection, "after").has_value());
}

TEST(LiveTransport, closeSendsItsCodeAndFailsThePendingReceive) {
    LiveServiceMock mock;
    std::promise<std::optional<std::uint16_t>> code;
    mock.addScript([&](LiveMockSession& session) {
        session.read();
        code.set_value(session.clientCloseCode());
    });
    auto transport = mock.makeTransport();
    auto connection = transport->connect(GeminiLiveProtocol::makeWebSocketRequest("k"));
    // Waiting for this send proves the handshake is over, so the close below acts on an open
    // connection and has a peer to send its code to.
    sendNow(*connection, "hi");
    std::promise<VoiceWebSocketConnection::Received> pending;
    // The receive is registered before the close on purpose. Nothing will ever arrive for it, so
    // only the close can complete it, and it must do so with an error rather than drop the
    // callback.
    connection->receive([&](auto received) { pending.set_value(std::move(received)); });
    connection->close(1000, std::nullopt);
    auto received = pending.get_future();
    ASSERT_EQ(received.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(received.get().error.has_value());
    EXPECT_EQ(code.get_future().get(), 1000);
    // The server's code has already been read as 1000, so this second call checks only that
    // closing twice is tolerated.
    connection->close(1001, std::nullopt);  // harmless
}

TEST(LiveTransport, releasingWithoutClosingSendsNoCloseFrame) {
    LiveServiceMock mock;
    std::promise<std::optional<std::uint16_t>> code;
    mock.addScript([&](LiveMockSession& session) {
        session.read();
        code.set_value(session.clientCloseCode());
    });
    auto transport = mock.makeTransport();
    auto connection = transport->connect(GeminiLiveProtocol::makeWebSocketRequest("k"));
    sendNow(*connection, "hi");
    // Destroys the connection without calling close(). The server then sees the stream end with no
    // close code, which tells an abandoned connection apart from one closed with 1000.
    connection.reset();
    EXPECT_EQ(code.get_future().get(), std::nullopt);
}

TEST(LiveTransport, refusesUntrustedPeersPlainURLsAndBrokenHeaders) {
    LiveServiceMock mock;
    auto options = mock.transportOptions();
    // Without the extra anchors file this client has no reason to accept the mock's certificate,
    // while everything else in its options stays as in a working transport.
    options.extraTrustAnchorsFile.clear();
    URLSessionWebSocketTransport untrusting(options);
    // connect() hands back a connection even when it is bound to fail, and the reason surfaces in
    // the first send. The temporary connection lives until the end of this full expression, which
    // is after sendNow has returned.
    auto error = sendNow(*untrusting.connect(GeminiLiveProtocol::makeWebSocketRequest("k")), "x");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, VoiceTransportError::secureConnectionFailed);

    auto transport = mock.makeTransport();
    VoiceWebSocketRequest plain = GeminiLiveProtocol::makeWebSocketRequest("k");
    // The port is the mock's real one, so the request is turned down for its scheme and not
    // because nobody listens there.
    plain.url = "ws://127.0.0.1:" + std::to_string(mock.port()) + "/ws";
    error = sendNow(*transport->connect(plain), "x");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, VoiceTransportError::Domain::other);

    // Trimming cannot help here, since the line break sits inside the key. Sent as it is, it would
    // add a second header line, so the request has to fail as an authentication error before
    // anything goes out.
    VoiceWebSocketRequest injected = GeminiLiveProtocol::makeWebSocketRequest("key\r\nX-Other: 1");
    error = sendNow(*transport->connect(injected), "x");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, VoiceTransportError::userAuthenticationRequired);
    // Checked after all three attempts, so it covers the failed certificate check as well as the
    // two requests refused because of their contents.
    EXPECT_EQ(mock.connectionCount(), 0);
}

TEST(LiveTransport, silentPeerTimesOutTheHandshake) {
    // A listener that accepts TCP connections into its backlog and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroing the structure leaves the port at 0, which makes bind() pick a free one.
    // getsockname() below writes the chosen port back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The override sends the service's host name to the local listener, so the request keeps its
    // usual URL. No trust anchors are needed, because the peer never gets as far as showing a
    // certificate.
    URLSessionWebSocketTransport::Options options;
    options.hostOverrides[std::string(GeminiLiveProtocol::serviceHost())] =
        "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    URLSessionWebSocketTransport transport(options);
    auto request = GeminiLiveProtocol::makeWebSocketRequest("k");
    // Far below the ten seconds that receiveNow allows, so the error must come from the request's
    // own limit and not from the helper giving up.
    request.timeoutSeconds = 0.2;
    const auto received = receiveNow(*transport.connect(request));
    ASSERT_TRUE(received.error);
    EXPECT_EQ(received.error->code, VoiceTransportError::timedOut);
    ::close(listener);
}

namespace {

// A receive that may never complete: its result, or none when nothing came within `seconds`.
std::optional<VoiceWebSocketConnection::Received> receiveWithin(VoiceWebSocketConnection& connection, double seconds) {
    // The promise is shared with the callback because this function may return while the receive
    // is still pending. A late callback then sets a value nobody reads, where a promise on the
    // stack, as in receiveNow, would already be gone.
    auto done = std::make_shared<std::promise<VoiceWebSocketConnection::Received>>();
    auto result = done->get_future();
    connection.receive([done](auto received) { done->set_value(std::move(received)); });
    if (result.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

}  // namespace

// After the opening the request's limit (here 2.5 s, so that a loaded machine still answers the pings
// in time) still holds: a server that stops dead fails
// the pending receive, one that trickles a message never finishes it, and one that is merely quiet
// (it answers the pings) keeps the connection, as a connection waiting for the next dictation does.
TEST(LiveTransport, theRequestsLimitHoldsForSilentAndTricklingServersButNotForQuietOnes) {
    // `afterSetup` is what the server does once setup is answered, and `fails` says whether the
    // client's next receive must end in timedOut or deliver "late".
    struct Case {
        const char* name;
        std::function<void(LiveMockSession&)> afterSetup;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"stops dead", [](LiveMockSession& session) { session.freeze(10); }, true},
        {"trickles", [](LiveMockSession& session) { session.sendTextSlowly(std::string(60, 'x'), 0.15); }, true},
        {"quiet for twice the limit",
         [](LiveMockSession& session) {
             // 5.5 s is more than twice the 2.5 s limit, yet below the 8.5 s the client waits. A
             // limit that counted only the time between messages would fail this case.
             std::this_thread::sleep_for(std::chrono::milliseconds(5500));
             session.sendText("late");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own mock and connection, so a server that froze in one case cannot
        // delay the next.
        LiveServiceMock mock;
        mock.addScript([&](LiveMockSession& session) {
            session.read();
            session.sendText(setupCompleteFrame());
            c.afterSetup(session);
            session.clientCloseCode(12);
        });
        auto transport = mock.makeTransport();
        auto request = GeminiLiveProtocol::makeWebSocketRequest("k");
        request.timeoutSeconds = 2.5;
        auto connection = transport->connect(request);
        EXPECT_EQ(sendNow(*connection, "setup"), std::nullopt);
        // Takes the setup reply off the connection first, so that the next receive depends on
        // `afterSetup` alone.
        EXPECT_EQ(receiveNow(*connection).error, std::nullopt);
        // The wait has to exceed both the 2.5 s limit and the 5.5 s pause. An empty result
        // therefore means the limit was never applied, not that the test was impatient. The
        // assertion after it leaves the whole test, so later cases do not run.
        const auto next = receiveWithin(*connection, 8.5);
        ASSERT_TRUE(next.has_value()) << "the receive was still pending";
        if (c.fails) {
            ASSERT_TRUE(next->error);
            EXPECT_EQ(next->error->code, VoiceTransportError::timedOut);
        } else {
            EXPECT_EQ(next->error, std::nullopt);
            EXPECT_EQ(text(*next), "late");
        }
        connection->close(1000, std::nullopt);
    }
}
