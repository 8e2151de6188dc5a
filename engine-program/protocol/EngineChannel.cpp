#include "engine-program/protocol/EngineChannel.h"

#include "engine-program/protocol/EngineChannelError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace pinloom {

namespace {

// Waits until `fd` has `events`; throws when the deadline passes or the peer is gone.
void waitFor(int fd, short events, double deadline) {
    for (;;) {
        double remaining = deadline - EngineChannel::uptime();
        if (!(remaining > 0)) throw EngineChannelError::timedOut();
        pollfd p{fd, events, 0};
        int result = ::poll(&p, 1, EngineChannel::pollTimeoutMilliseconds(remaining));
        if (result == 0) throw EngineChannelError::timedOut();
        if (result < 0) {
            if (errno == EINTR) continue;
            throw EngineChannelError::disconnected();
        }
        if (!(p.revents & events)) throw EngineChannelError::disconnected();
        return;
    }
}

// Linux has no per-descriptor switch for the broken-pipe signal, so a write blocks SIGPIPE for the
// calling thread and takes back a signal that the write itself raised; EPIPE then reaches the caller.
ssize_t writeWithoutSigpipe(int fd, const uint8_t* data, size_t length) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    ssize_t n = ::write(fd, data, length);
    int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE && !alreadyPending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return n;
}

}  // namespace

double EngineChannel::uptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int EngineChannel::pollTimeoutMilliseconds(double remaining) {
    double ms = std::min(2147483647.0, remaining * 1000.0 + 1.0);
    if (!(ms >= 1.0)) return 1;
    return static_cast<int>(ms);
}

void EngineChannel::writeAll(std::span<const uint8_t> bytes, std::optional<double> deadline) const {
    size_t done = 0;
    while (done < bytes.size()) {
        if (deadline) waitFor(output, POLLOUT, *deadline);
        ssize_t n = writeWithoutSigpipe(output, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) throw EngineChannelError::disconnected();
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        throw EngineChannelError::disconnected();
    }
}

void EngineChannel::readExactly(std::span<uint8_t> bytes, std::optional<double> deadline) const {
    size_t done = 0;
    while (done < bytes.size()) {
        if (deadline) waitFor(input, POLLIN, *deadline);
        ssize_t n = ::read(input, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) throw EngineChannelError::disconnected();
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        throw EngineChannelError::disconnected();
    }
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
    const uint32_t n = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) |
                       uint32_t(header[3]);
    if (n == 0 || n > maximumFrameLength) throw EngineChannelError::invalidMessage();
    std::vector<uint8_t> payload(n);
    readExactly(payload, deadline);
    return payload;
}

namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string_view textOf(const std::vector<uint8_t>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

}  // namespace

void EngineChannel::sendRequest(const EngineRequest& request, std::optional<double> deadline) const {
    sendFrame(bytesOf(encodeEngineMessage(request)), deadline);
}

EngineReply EngineChannel::receiveReply(std::optional<double> deadline) const {
    return decodeEngineReply(textOf(receiveFrame(deadline)));
}

EngineRequest EngineChannel::receiveRequest() const { return decodeEngineRequest(textOf(receiveFrame(std::nullopt))); }

void EngineChannel::sendReply(const EngineReply& reply) const {
    sendFrame(bytesOf(encodeEngineMessage(reply)), std::nullopt);
}

}  // namespace pinloom
