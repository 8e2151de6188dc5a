// A loopback stand-in for the live speech service: a TLS WebSocket server on 127.0.0.1 whose
// certificate, for the real service host, is signed by a certificate authority made when the mock
// starts. Each accepted connection runs the next script on its own thread; scripts read what the
// client sent and answer, stall, drop or close as the test needs.
#pragma once

#include "PinloomVoice/live/URLSessionWebSocketTransport.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pinloom::testing {

class LiveMockSession {
public:
    struct Message {
        std::string text;
        bool binary = false;
    };

    // The next message the client sent, or none when it closed, dropped or nothing came in time.
    virtual std::optional<std::string> read(double timeoutSeconds = 5) = 0;
    // Reads until a message containing `needle` arrives (and returns it), or none.
    std::optional<std::string> readUntil(const std::string& needle, double timeoutSeconds = 5);
    virtual void sendText(const std::string& text) = 0;
    virtual void sendBinary(const std::string& bytes) = 0;
    virtual void close(std::uint16_t code) = 0;
    // Sends one small text message (under 126 bytes) as a single frame, one byte every `secondsPerByte`.
    virtual void sendTextSlowly(const std::string& text, double secondsPerByte) = 0;
    // The server stops dead for a while: it reads nothing, answers no ping and sends nothing.
    virtual void freeze(double seconds) = 0;
    // Ends the TCP connection without a closing handshake.
    virtual void drop() = 0;
    // The close code the client sent, once its close frame has arrived (waits up to the timeout).
    virtual std::optional<std::uint16_t> clientCloseCode(double timeoutSeconds = 5) = 0;
    // Every message read so far.
    virtual std::vector<Message> received() = 0;
    // The opening request's target and headers.
    std::string target;
    std::map<std::string, std::string> headers;
    virtual ~LiveMockSession() = default;
};

class LiveServiceMock {
public:
    using Script = std::function<void(LiveMockSession&)>;

    LiveServiceMock();
    ~LiveServiceMock();
    LiveServiceMock(const LiveServiceMock&) = delete;
    LiveServiceMock& operator=(const LiveServiceMock&) = delete;

    // Scripts run in order, one per accepted connection; once they are used up the last one repeats.
    void addScript(Script script);
    int connectionCount() const { return connections_.load(); }
    // Waits until `count` connections were accepted.
    bool waitForConnections(int count, double timeoutSeconds = 5);
    // Options that make a transport trust the mock and reach it under the real host name.
    URLSessionWebSocketTransport::Options transportOptions() const;
    std::shared_ptr<URLSessionWebSocketTransport> makeTransport() const;
    const std::string& caFile() const { return caFile_; }
    std::uint16_t port() const { return port_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::string caFile_;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
};

// The setup acknowledgement and transcript frames the service sends.
std::string setupCompleteFrame();
std::string interimFrame(const std::string& text);
std::string finalFrame(const std::string& text, bool finished = false);
std::string turnCompleteFrame();

}  // namespace pinloom::testing
