// The live transcriber's real WebSocket client: TLS-only (wss) connections with the peer's
// certificate and host name checked, a 4 MiB limit on incoming messages, the request's time limit on
// the opening handshake, on a peer that stops answering and on a message that has started arriving,
// and close codes. One network thread per transport serves all of its connections.
#pragma once

#include "PinloomVoice/live/VoiceWebSocket.h"

#include <map>
#include <memory>
#include <string>

namespace pinloom {

class URLSessionWebSocketTransport final : public VoiceWebSocketTransport {
public:
    // Incoming messages larger than this fail the receive.
    static constexpr std::size_t maximumMessageSize = 4'194'304;

    struct Options {
        // A PEM file of further trusted certificate authorities, beside the system's.
        std::string extraTrustAnchorsFile;
        // Host names answered by another address ("host" -> "127.0.0.1:port"); the certificate is
        // still checked against the host name asked for. For tests against loopback services.
        std::map<std::string, std::string> hostOverrides;
        // How long a closing handshake may take before the socket is dropped.
        double closeTimeoutSeconds = 2.0;
    };

    URLSessionWebSocketTransport();
    explicit URLSessionWebSocketTransport(Options options);
    // Gives closing connections a moment to finish, then stops the network thread.
    ~URLSessionWebSocketTransport() override;
    URLSessionWebSocketTransport(const URLSessionWebSocketTransport&) = delete;
    URLSessionWebSocketTransport& operator=(const URLSessionWebSocketTransport&) = delete;

    // Opens a new connection; any URL other than wss://host[:port]/path fails its first operation.
    std::shared_ptr<VoiceWebSocketConnection> connect(const VoiceWebSocketRequest& request) override;

    struct Network;

private:
    Options options_;
    std::shared_ptr<Network> network_;
};

}  // namespace pinloom
