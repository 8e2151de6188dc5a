// Length-prefixed frames over a pair of pipe descriptors: a 4-byte big-endian length N (1 to 16 MiB)
// followed by N payload bytes. With a deadline (absolute seconds on the monotonic clock) every wait
// sleeps in poll for at most the remaining time; without one the calls block, which the engine program
// uses on its standard input and output. The channel owns no descriptor and keeps no state; after any
// failure the stream may stand mid-frame, so its owner stops using it. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine-program/protocol/EngineMessages.h"

namespace pinloom {

struct EngineChannel {
    int32_t input = -1;  // messages are read from here
    int32_t output = -1;  // and written here

    static constexpr uint32_t maximumFrameLength = 16'777'216;
    // A reply waited for with a deadline: how long the wait stays awake before it sleeps in poll,
    // and how much the first read takes (a typing reply is about 9 kB).
    static constexpr double replySpinSeconds = 200e-6;
    static constexpr size_t replyReadSize = 32 * 1024;

    // Seconds on the monotonic clock that deadlines are measured against.
    static double uptime();
    // The poll time-out for `remaining` seconds: min(2147483647, remaining x 1000 + 1), truncated.
    static int pollTimeoutMilliseconds(double remaining);

    // Throw EngineChannelError timedOut or disconnected.
    void writeAll(std::span<const uint8_t> bytes, std::optional<double> deadline) const;
    void readExactly(std::span<uint8_t> bytes, std::optional<double> deadline) const;

    // One frame: refuses payloads over the maximum (invalidMessage) before writing anything.
    void sendFrame(std::span<const uint8_t> payload, std::optional<double> deadline) const;
    // One frame: a length of 0 or over the maximum is invalidMessage and nothing more is read.
    std::vector<uint8_t> receiveFrame(std::optional<double> deadline) const;

    // One message per frame, written as a binary property list. Encoding and decoding failures
    // (WireError) come through unchanged; an encoding failure or an oversized message writes nothing.
    // With a deadline, receiveReply takes the one reply to the request just sent: bytes after it in
    // the same read are invalidMessage.
    // With a deadline, `asleep` (if given) is called once when the reply has not come within the
    // awake part of the wait, before the wait sleeps.
    void sendRequest(const EngineRequest& request, std::optional<double> deadline) const;
    EngineReply receiveReply(std::optional<double> deadline, const std::function<void()>& asleep = {}) const;
    // The engine program's side, on blocking descriptors without a deadline.
    EngineRequest receiveRequest() const;
    void sendReply(const EngineReply& reply) const;
    // The reply with `frame` in the place of its own, which is absent (encodeEngineMessage).
    void sendReply(const EngineReply& reply, const EngineFrameView& frame) const;

    bool operator==(const EngineChannel&) const = default;

private:
    void sendEncodedFrame(std::string frame, std::optional<double> deadline) const;
};

// The engine program's requests from its blocking input, as receiveRequest reads them but with one
// read for a request that is there whole: each read takes what the pipe holds, and what came after a
// request is kept for the next one. Throws as receiveRequest does; after a throw the input stands
// mid-frame, so the reader is not used again.
class EngineRequestReader {
public:
    static constexpr size_t readSize = 64 * 1024;

    explicit EngineRequestReader(int32_t input) : input_(input) {}

    EngineRequest next();

private:
    // Until at least `size` bytes from `begin_` are buffered.
    void fill(size_t size);

    int32_t input_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0, end_ = 0;  // the bytes read and not yet taken
};

}  // namespace pinloom
