// The two small interfaces the live transcriber talks to the network through: a transport that opens
// a connection for a prepared request, and one open WebSocket that sends text, hands back received
// messages as bytes and closes with a close code. Tests put scripted connections in their place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace pinloom {

// What opens a socket: the URL, the time allowed for the opening handshake and the extra headers.
struct VoiceWebSocketRequest {
    std::string url;
    double timeoutSeconds = 60;
    std::vector<std::pair<std::string, std::string>> headers;
    bool operator==(const VoiceWebSocketRequest&) const = default;
};
// Prints the request with every header value hidden: one of them is the user's key.
std::ostream& operator<<(std::ostream& out, const VoiceWebSocketRequest& request);

// A failure of a connection. Network failures carry the code of the kind of failure, so callers can
// tell the user what went wrong; other failures carry only their description.
struct VoiceTransportError {
    enum class Domain { network, other };
    // Codes of network failures.
    static constexpr int cancelled = -999;
    static constexpr int timedOut = -1001;
    static constexpr int cannotFindHost = -1003;
    static constexpr int cannotConnectToHost = -1004;
    static constexpr int networkConnectionLost = -1005;
    static constexpr int notConnectedToInternet = -1009;
    static constexpr int badServerResponse = -1011;
    static constexpr int userAuthenticationRequired = -1013;
    static constexpr int secureConnectionFailed = -1200;
    static constexpr int messageTooLarge = -1103;

    Domain domain = Domain::network;
    int code = 0;
    std::string description;
    bool operator==(const VoiceTransportError&) const = default;
};

// One open WebSocket. Every member may be called from any thread; completions run on the
// connection's own thread and must not block. Each completion runs exactly once.
class VoiceWebSocketConnection {
public:
    using SendCompletion = std::function<void(std::optional<VoiceTransportError>)>;
    struct Received {
        std::vector<std::uint8_t> bytes;
        std::optional<VoiceTransportError> error;
    };
    using ReceiveCompletion = std::function<void(Received)>;

    virtual ~VoiceWebSocketConnection() = default;
    // Sends one text message; sends keep the order of the calls.
    virtual void sendText(std::string text, SendCompletion done) = 0;
    // The next whole message (text as its UTF-8 bytes, binary as it is), or the failure.
    virtual void receive(ReceiveCompletion done) = 0;
    // Starts the closing handshake with `code` and returns at once; pending and later sends and
    // receives fail. Harmless on a closed or failed connection.
    virtual void close(std::uint16_t code, std::optional<std::string> reason) = 0;
};

class VoiceWebSocketTransport {
public:
    virtual ~VoiceWebSocketTransport() = default;
    // Never fails: the handshake runs in the background and its failure is the error of the first
    // send or receive.
    virtual std::shared_ptr<VoiceWebSocketConnection> connect(const VoiceWebSocketRequest& request) = 0;
};

}  // namespace pinloom
