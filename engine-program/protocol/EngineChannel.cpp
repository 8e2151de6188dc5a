#include "engine-program/protocol/EngineChannel.h"

#include "engine-program/protocol/EngineChannelError.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <memory>

namespace pinloom {

namespace {

void check(platform::TransferResult result) {
    switch (result) {
        case platform::TransferResult::complete: return;
        case platform::TransferResult::timedOut: throw EngineChannelError::timedOut();
        case platform::TransferResult::failed: throw EngineChannelError::disconnected();
    }
}

}  // namespace

double EngineChannel::uptime() { return platform::descriptorUptime(); }

int EngineChannel::pollTimeoutMilliseconds(double remaining) { return platform::pollTimeoutMilliseconds(remaining); }

void EngineChannel::writeAll(std::span<const uint8_t> bytes, std::optional<double> deadline) const {
    check(platform::writeWhole(output, bytes, deadline));
}

void EngineChannel::readExactly(std::span<uint8_t> bytes, std::optional<double> deadline) const {
    check(platform::readWhole(input, bytes, deadline));
}

void EngineChannel::sendFrame(std::span<const uint8_t> payload, std::optional<double> deadline) const {
    if (payload.size() > maximumFrameLength) throw EngineChannelError::invalidMessage();
    const uint32_t n = static_cast<uint32_t>(payload.size());
    // Length and payload go out in one write, so the reader is woken once for a whole frame.
    std::vector<uint8_t> frame(4 + payload.size());
    frame[0] = uint8_t(n >> 24);
    frame[1] = uint8_t(n >> 16);
    frame[2] = uint8_t(n >> 8);
    frame[3] = uint8_t(n);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    writeAll(frame, deadline);
}

std::vector<uint8_t> EngineChannel::receiveFrame(std::optional<double> deadline) const {
    uint8_t header[4];
    readExactly(header, deadline);
    const uint32_t n =
        (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
    if (n == 0 || n > maximumFrameLength) throw EngineChannelError::invalidMessage();
    std::vector<uint8_t> payload(n);
    // The sender writes a frame in one call, so its payload is there once its length is.
    check(platform::readWhole(input, payload, deadline, true));
    return payload;
}

namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string_view textOf(const std::vector<uint8_t>& v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

}  // namespace

// A message encoded after four bytes of room, filled with its length here: the frame goes out in one
// write without copying the payload again.
void EngineChannel::sendEncodedFrame(std::string frame, std::optional<double> deadline) const {
    const size_t length = frame.size() - 4;
    if (length > maximumFrameLength) throw EngineChannelError::invalidMessage();
    const uint32_t n = static_cast<uint32_t>(length);
    frame[0] = char(n >> 24);
    frame[1] = char(n >> 16);
    frame[2] = char(n >> 8);
    frame[3] = char(n);
    writeAll(bytesOf(frame), deadline);
}

void EngineChannel::sendRequest(const EngineRequest& request, std::optional<double> deadline) const {
    sendEncodedFrame(encodeEngineMessage(request, 4), deadline);
}

EngineReply EngineChannel::receiveReply(std::optional<double> deadline, const std::function<void()>& asleep) const {
    if (!deadline) return decodeEngineReply(textOf(receiveFrame(deadline)));
    // A reply follows its request within the engine's tap and its encoding, usually well under a
    // tenth of a millisecond: waiting that long awake spares the wake-up of a sleeping thread, and
    // the length and a whole typing reply come in one read.
    size_t capacity = replyReadSize;
    auto frame = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    size_t got = 0;
    const double spinUntil = std::min(*deadline, uptime() + replySpinSeconds);
    platform::TransferResult read = platform::readAvailable(input, {frame.get(), capacity}, spinUntil, spinUntil, got);
    if (read == platform::TransferResult::timedOut) {
        if (asleep) asleep();
        read = platform::readAvailable(input, {frame.get(), capacity}, *deadline, 0, got);
    }
    check(read);
    if (got < 4) {
        readExactly({frame.get() + got, 4 - got}, deadline);
        got = 4;
    }
    const uint32_t n =
        (uint32_t(frame[0]) << 24) | (uint32_t(frame[1]) << 16) | (uint32_t(frame[2]) << 8) | uint32_t(frame[3]);
    if (n == 0 || n > maximumFrameLength) throw EngineChannelError::invalidMessage();
    const size_t total = 4 + size_t(n);
    // One request has one reply: bytes beyond it are no reply to anything sent.
    if (got > total) throw EngineChannelError::invalidMessage();
    if (capacity < total) {
        auto whole = std::make_unique_for_overwrite<uint8_t[]>(total);
        std::copy(frame.get(), frame.get() + got, whole.get());
        frame = std::move(whole);
        capacity = total;
    }
    check(platform::readWhole(input, {frame.get() + got, total - got}, deadline, true));
    return decodeEngineReply(std::string_view(reinterpret_cast<const char*>(frame.get()) + 4, n));
}

EngineRequest EngineRequestReader::next() {
    fill(4);
    const uint8_t* header = buffer_.data() + begin_;
    const uint32_t n =
        (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
    if (n == 0 || n > EngineChannel::maximumFrameLength) throw EngineChannelError::invalidMessage();
    fill(4 + size_t(n));
    EngineRequest request =
        decodeEngineRequest(std::string_view(reinterpret_cast<const char*>(buffer_.data()) + begin_ + 4, n));
    begin_ += 4 + size_t(n);
    if (begin_ == end_) {
        begin_ = end_ = 0;
        // The room a very long request took is not kept for the ones after it.
        if (buffer_.size() > readSize) buffer_ = std::vector<uint8_t>(readSize);
    }
    return request;
}

void EngineRequestReader::fill(size_t size) {
    if (end_ - begin_ >= size) return;
    // Room for the whole frame, and for a full read, after what is kept, which moves to the front.
    const size_t room = std::max(size, readSize);
    if (buffer_.size() - begin_ < room) {
        if (buffer_.size() < room) {
            std::vector<uint8_t> grown(room);
            std::copy(buffer_.begin() + ptrdiff_t(begin_), buffer_.begin() + ptrdiff_t(end_), grown.begin());
            buffer_ = std::move(grown);
        } else {
            std::copy(buffer_.begin() + ptrdiff_t(begin_), buffer_.begin() + ptrdiff_t(end_), buffer_.begin());
        }
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ - begin_ < size) {
        size_t got = 0;
        check(platform::readSome(input_, {buffer_.data() + end_, buffer_.size() - end_}, got));
        end_ += got;
    }
}

EngineRequest EngineChannel::receiveRequest() const { return decodeEngineRequest(textOf(receiveFrame(std::nullopt))); }

void EngineChannel::sendReply(const EngineReply& reply) const {
    sendEncodedFrame(encodeEngineMessage(reply, 4), std::nullopt);
}

void EngineChannel::sendReply(const EngineReply& reply, const EngineFrameView& frame) const {
    sendEncodedFrame(encodeEngineMessage(reply, frame, 4), std::nullopt);
}

}  // namespace pinloom
