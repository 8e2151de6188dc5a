/*
 * Runs the framing of EngineChannel and EngineRequestReader over real pipes and checks what
 * arrives, which error is thrown and how long a wait lasts. The transport tests make a Pipe, lend
 * its descriptors to a channel and use both ends in one thread, or move one end to a second thread
 * when a frame is too large for the pipe or must arrive in pieces. Such a thread is joined before
 * its results are read and before the Pipe closes. Deadlines are points on the
 * EngineChannel::uptime clock, not durations, so a header and its payload share one limit.
 */
#include "engine-program/protocol/EngineChannel.h"
#include "engine-program/protocol/EngineChannelError.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace pinloom;

namespace {

// A message as it travels: its four-byte big-endian length, then its bytes.
template <class Message>
std::string frameOf(const Message& message) {
    // The 4 asks for that much room in front of the encoded message, which is why the payload
    // length below is the size less 4.
    std::string frame = encodeEngineMessage(message, 4);
    const uint32_t n = uint32_t(frame.size() - 4);
    // Writes the length over the reserved bytes, highest byte first: a payload of 300 bytes gives
    // 0, 0, 1, 44.
    frame[0] = char(n >> 24), frame[1] = char(n >> 16), frame[2] = char(n >> 8), frame[3] = char(n);
    return frame;
}

// Owns both ends of a pipe, with -1 standing for an end that is closed. Channels get the bare
// descriptor numbers, so a Pipe has to outlive the channel and the threads that use it.
struct Pipe {
    int readEnd = -1, writeEnd = -1;
    explicit Pipe(bool nonBlocking = true) {
        int fds[2];
        // Non-blocking ends make a full or empty pipe return at once, which leaves the waiting,
        // and so the deadline, to the channel. The request reader test asks for blocking ends
        // instead.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (readEnd >= 0) ::close(readEnd);
        // Forgetting the number keeps the destructor from closing it a second time, when it may
        // already belong to another open file.
        readEnd = -1;
    }
    void closeWrite() {
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }
    bool readable() const {
        // A zero timeout asks for the present state without waiting. POLLIN is checked as well,
        // because poll also returns 1 for a hang-up with no data.
        pollfd p{readEnd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }
};

// Turns the expected exception into a value that EXPECT_EQ can compare. Exceptions of other types
// pass through and fail the test by themselves.
EngineChannelError::Case caseOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const EngineChannelError& e) {
        return e.errorCase();
    }
    // The failure is recorded here. The value returned after it only satisfies the signature, and
    // it is one that no caller in these tests expects, so the comparison fails too.
    ADD_FAILURE() << "no EngineChannelError thrown";
    return EngineChannelError::Case::rejected;
}

double soon(double seconds) { return EngineChannel::uptime() + seconds; }

}  // namespace

TEST(EngineChannel, pollTimeouts) {
    // The result is the whole milliseconds plus one: 0.4 ms gives 1 and 3000 ms gives 3001. A
    // timeout rounded down would wake poll just before the deadline, and one of 0 would make it
    // spin.
    EXPECT_EQ(EngineChannel::pollTimeoutMilliseconds(0.0004), 1);
    EXPECT_EQ(EngineChannel::pollTimeoutMilliseconds(3.0), 3001);
    // Thirty days are 2,592,000,000 ms, more than an int holds, so the result stops at the largest
    // int. A wrapped negative value would make poll wait for ever.
    EXPECT_EQ(EngineChannel::pollTimeoutMilliseconds(30.0 * 86400), 2147483647);
}

TEST(EngineChannel, errorDescriptions) {
    EXPECT_STREQ(EngineChannelError::invalidMessage().what(), "输入引擎返回了无效数据。");
    EXPECT_STREQ(EngineChannelError::disconnected().what(), "输入引擎连接已断开。");
    EXPECT_STREQ(EngineChannelError::timedOut().what(), "输入引擎响应超时。");
    // A rejection carries the text it was given, where the three above have fixed texts.
    EXPECT_EQ(EngineChannelError::rejected("会话不存在").description(), "会话不存在");
}

TEST(EngineChannel, emptyRangesNeverWaitButPassedDeadlinesDo) {
    Pipe p;
    EngineChannel channel{p.readEnd, p.writeEnd};
    // A deadline one second gone. The two empty transfers must return before they look at it,
    // while a single byte must fail on it although the pipe has room.
    double past = EngineChannel::uptime() - 1;
    channel.writeAll({}, past);
    channel.readExactly({}, past);
    uint8_t byte = 1;
    EXPECT_EQ(caseOf([&] { channel.writeAll({&byte, 1}, past); }), EngineChannelError::Case::timedOut);
    EXPECT_FALSE(p.readable());  // nothing was written
}

TEST(EngineChannel, largeFrameCrossesInPartialTransfersUnderOneDeadline) {
    Pipe requests;
    EngineChannel writer{-1, requests.writeEnd};
    EngineChannel reader{requests.readEnd, -1};
    // 3 MiB is far more than a pipe holds by default, so neither side can finish in one call. The
    // reader needs its own thread, or the writer would wait for room until its deadline.
    std::vector<uint8_t> payload(3 << 20);
    // Stepping by 7 runs through all 256 byte values before repeating, so a piece that lands a few
    // bytes off shows up in the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    std::vector<uint8_t> received;
    std::thread t([&] { received = reader.receiveFrame(soon(20)); });
    writer.sendFrame(payload, soon(20));
    t.join();
    EXPECT_EQ(received, payload);
}

TEST(EngineChannel, frameLengthBounds) {
    struct Case {
        std::vector<uint8_t> header;
        bool accepted;
    };
    // The headers are big-endian lengths: 0, then 16,777,217, then 4,294,967,295, which would be
    // negative as a signed int, and last the 3 that matches the body.
    const Case cases[] = {
        {{0, 0, 0, 0}, false},
        {{1, 0, 0, 1}, false},
        {{0xFF, 0xFF, 0xFF, 0xFF}, false},
        {{0, 0, 0, 3}, true},
    };
    for (const auto& c : cases) {
        Pipe p;
        EngineChannel channel{p.readEnd, p.writeEnd};
        channel.writeAll(c.header, soon(5));
        const uint8_t body[3] = {'a', 'b', 'c'};
        // Header and body are seven bytes together, so they wait in the pipe and one thread can
        // write first and read afterwards.
        channel.writeAll(body, soon(5));
        if (c.accepted) {
            EXPECT_EQ(channel.receiveFrame(soon(5)), (std::vector<uint8_t>{'a', 'b', 'c'}));
        } else {
            EXPECT_EQ(caseOf([&] { channel.receiveFrame(soon(5)); }), EngineChannelError::Case::invalidMessage);
            uint8_t next = 0;
            channel.readExactly({&next, 1}, soon(5));  // the payload was left unread
            EXPECT_EQ(next, 'a');
        }
    }
}

TEST(EngineChannel, maximumFrameIsSentAndOneMoreIsRefused) {
    Pipe p;
    EngineChannel channel{p.readEnd, p.writeEnd};
    std::vector<uint8_t> tooLarge(EngineChannel::maximumFrameLength + 1);
    // The length is checked before the header goes out. A refusal after the header would leave the
    // peer waiting for a payload that never comes, so the pipe must still be empty below.
    EXPECT_EQ(caseOf([&] { channel.sendFrame(tooLarge, soon(5)); }), EngineChannelError::Case::invalidMessage);
    EXPECT_FALSE(p.readable());

    // Dropping one byte leaves exactly the maximum, so the two halves test both sides of the limit
    // with one buffer.
    tooLarge.pop_back();
    std::vector<uint8_t> received;
    std::thread t([&] { received = channel.receiveFrame(soon(60)); });
    channel.sendFrame(tooLarge, soon(60));
    t.join();
    EXPECT_EQ(received.size(), EngineChannel::maximumFrameLength);
}

TEST(EngineChannel, closedPeerIsDisconnectedNotASignal) {
    {
        Pipe p;
        // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process.
        // Reaching the expectations below therefore already shows that the signal was held back.
        // Both the write with a deadline and the one without are tried.
        p.closeRead();
        EngineChannel channel{-1, p.writeEnd};
        const uint8_t bytes[2] = {1, 2};
        EXPECT_EQ(caseOf([&] { channel.writeAll(bytes, soon(1)); }), EngineChannelError::Case::disconnected);
        EXPECT_EQ(caseOf([&] { channel.writeAll(bytes, std::nullopt); }), EngineChannelError::Case::disconnected);
    }
    // A caller that blocks SIGPIPE itself keeps the one it had pending, and gets none from the write.
    for (const bool callersOwn : {false, true}) {
        Pipe p;
        p.closeRead();
        EngineChannel channel{-1, p.writeEnd};
        sigset_t pipeOnly, previous;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        // The block has to come before pthread_kill, so that the signal stays pending on this
        // thread instead of ending the process.
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
        if (callersOwn) pthread_kill(pthread_self(), SIGPIPE);
        const uint8_t bytes[2] = {1, 2};
        EXPECT_EQ(caseOf([&] { channel.writeAll(bytes, soon(1)); }), EngineChannelError::Case::disconnected);
        sigset_t pending;
        sigpending(&pending);
        // The pending state must be the same as before the write. Without a signal of the caller's
        // own, none may be left over; with one, the channel must not have swallowed it.
        EXPECT_EQ(sigismember(&pending, SIGPIPE) == 1, callersOwn);
        const timespec zero{0, 0};
        // Takes the pending signal off before the old mask returns, as unblocking it would deliver
        // it. The zero timeout ends the loop as soon as nothing is pending.
        while (sigtimedwait(&pipeOnly, nullptr, &zero) > 0) {}
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    {
        // The peer closes between a header and its payload.
        Pipe p;
        EngineChannel channel{p.readEnd, p.writeEnd};
        // Announces ten bytes of which none follow.
        const uint8_t header[4] = {0, 0, 0, 10};
        channel.writeAll(header, soon(1));
        p.closeWrite();
        EXPECT_EQ(caseOf([&] { channel.receiveFrame(soon(1)); }), EngineChannelError::Case::disconnected);
        // The first call has used up the header, so this one meets the end of the stream while
        // reading the length, and does so without a deadline.
        EXPECT_EQ(caseOf([&] { channel.receiveFrame(std::nullopt); }), EngineChannelError::Case::disconnected);
    }
}

TEST(EngineChannel, peerThatNeverReadsTimesOutAtTheDeadline) {
    Pipe p;
    EngineChannel channel{p.readEnd, p.writeEnd};
    // 4 MiB do not fit in the pipe and nobody reads, so the write fills it and then waits. The
    // size must stay within maximumFrameLength, or the frame would be refused at once instead of
    // timing out.
    std::vector<uint8_t> big(4 << 20);
    const double limit = 0.2;
    const double start = EngineChannel::uptime();
    EXPECT_EQ(caseOf([&] { channel.sendFrame(big, start + limit); }), EngineChannelError::Case::timedOut);
    const double elapsed = EngineChannel::uptime() - start;
    // The wait may not end early, and it may overrun by less than 50 ms.
    EXPECT_GE(elapsed, limit);
    EXPECT_LT(elapsed, limit + 0.05);

    const double readStart = EngineChannel::uptime();
    // Both ends stay open here, so the silence counts as a timeout and not as a disconnection.
    Pipe silent;
    EngineChannel quiet{silent.readEnd, silent.writeEnd};
    EXPECT_EQ(caseOf([&] { quiet.receiveFrame(readStart + limit); }), EngineChannelError::Case::timedOut);
    EXPECT_LT(EngineChannel::uptime() - readStart, limit + 0.05);
}

TEST(EngineChannel, aReplyIsReadWholeHoweverItArrivesAndNothingMayFollowIt) {
    // A reply larger than the first read takes, so that the rest is read after it, and a small one.
    EngineReply large, small;
    large.text = std::string(EngineChannel::replyReadSize, 'x') + "好";
    small.text = "好";
    const std::string largeFrame = frameOf(large), smallFrame = frameOf(small);
    // Guards the premise of the large rows: were the frame to fit in one read, the path that reads
    // the rest would go untested.
    ASSERT_GT(largeFrame.size(), EngineChannel::replyReadSize);
    enum class Outcome { reply, invalid, disconnected, timedOut };
    struct Case {
        const char* name;
        const EngineReply* reply;
        std::string sent;
        std::vector<size_t> pauses;  // where the writer waits, longer than the reader stays awake
        bool closeAfter;
        Outcome outcome;
    };
    // Pauses are offsets into the sent bytes. In {2, 9, 5000} the first falls inside the four-byte
    // length and the other two inside the payload. The row with an empty string writes nothing, as
    // an empty range returns at once.
    const Case cases[] = {
        {"at once", &large, largeFrame, {}, false, Outcome::reply},
        {"length alone, then the rest", &large, largeFrame, {4}, false, Outcome::reply},
        {"in pieces inside the length and the payload", &large, largeFrame, {2, 9, 5000}, false, Outcome::reply},
        {"small, at once", &small, smallFrame, {}, false, Outcome::reply},
        {"a byte after the reply", &small, smallFrame + "!", {}, false, Outcome::invalid},
        {"closed inside the payload", &large, largeFrame.substr(0, 100), {}, true, Outcome::disconnected},
        {"nothing in time", &small, "", {}, false, Outcome::timedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        EngineChannel channel{p.readEnd, p.writeEnd};
        std::thread writer([&] {
            size_t from = 0;
            for (size_t cut : c.pauses) {
                channel.writeAll({reinterpret_cast<const uint8_t*>(c.sent.data()) + from, cut - from}, soon(5));
                from = cut;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            channel.writeAll({reinterpret_cast<const uint8_t*>(c.sent.data()) + from, c.sent.size() - from}, soon(5));
            // The exchange leaves -1 behind, so the Pipe's destructor does not close the same
            // descriptor again.
            if (c.closeAfter) ::close(std::exchange(p.writeEnd, -1));
        });
        // What follows the reply is out before the reader looks, so that it comes in the first read.
        if (c.outcome == Outcome::invalid) writer.join();
        // Stands unless receiveReply throws, so a reply read without an error ends as
        // Outcome::reply.
        Outcome outcome = Outcome::reply;
        try {
            EXPECT_EQ(channel.receiveReply(soon(c.outcome == Outcome::timedOut ? 0.05 : 5)), *c.reply);
        } catch (const EngineChannelError& e) {
            outcome = e.errorCase() == EngineChannelError::Case::invalidMessage ? Outcome::invalid
                      : e.errorCase() == EngineChannelError::Case::disconnected ? Outcome::disconnected
                      : e.errorCase() == EngineChannelError::Case::timedOut     ? Outcome::timedOut
                                                                                : Outcome::reply;
        }
        // The row with a trailing byte has joined already. For the others the join must come
        // before the Pipe goes, since the thread still uses its write end.
        if (writer.joinable()) writer.join();
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST(EngineChannel, theReplyWaitTellsOnceWhenItGoesToSleep) {
    EngineReply reply;
    reply.text = "好";
    const std::string frame = frameOf(reply);
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    struct Case {
        const char* name;
        int delayMilliseconds;  // -1: written before the wait; 0: never
        int asleep;
    };
    // The last number is how often the callback must run: not at all when the reply is already
    // there, and once when the wait outlasts its awake part, whether or not a reply comes in the
    // end.
    for (const Case& c : {Case{"there before the wait", -1, 0}, Case{"long after the awake wait", 30, 1},
                          Case{"never", 0, 1}}) {
        SCOPED_TRACE(c.name);
        Pipe p;
        EngineChannel channel{p.readEnd, p.writeEnd};
        if (c.delayMilliseconds < 0) channel.writeAll(bytes, soon(5));
        std::thread writer([&] {
            // With -1 the bytes were written above and with 0 none may come, so only the delayed
            // row writes from this thread.
            if (c.delayMilliseconds <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMilliseconds));
            channel.writeAll(bytes, soon(5));
        });
        int calls = 0;
        try {
            EXPECT_EQ(channel.receiveReply(soon(c.delayMilliseconds == 0 ? 0.05 : 5), [&] { ++calls; }), reply);
            // Reaching this line means a reply came, which the silent row must not see. The
            // handler below checks the reverse, that only the silent row times out.
            EXPECT_NE(c.delayMilliseconds, 0);
        } catch (const EngineChannelError& e) {
            EXPECT_EQ(c.delayMilliseconds, 0);
            EXPECT_EQ(e.errorCase(), EngineChannelError::Case::timedOut);
        }
        writer.join();
        EXPECT_EQ(calls, c.asleep);
    }
}

TEST(EngineChannel, requestsAreReadWholeHoweverTheyArriveAndWhatFollowsOneIsTheNext) {
    const platform::Uuid session = *platform::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const EngineRequest tap{session,
                            EngineRequest::Action::Tap{3, 'u', 1.5, EngineRequest::ContextUpdate::unchanged()}};
    // Longer than one read takes, so that it is read in several and its room is given back after it.
    const EngineRequest literal{
        session, EngineRequest::Action::AppendLiteral{std::string(EngineRequestReader::readSize, 'x'), true}};
    const std::string tapFrame = frameOf(tap), literalFrame = frameOf(literal);
    // The explicit length is needed because a string built from the literal alone would end at its
    // first zero byte and be empty.
    const std::string zeroLength("\0\0\0\0", 4);
    struct Case {
        const char* name;
        std::string sent;
        std::vector<size_t> pauses;  // where the writer waits before writing on
        std::vector<EngineRequest> requests;  // what the reader takes, in order
        std::optional<EngineChannelError::Case> then;  // and how its next read ends, if it is made
    };
    // The cut at tapFrame.size() + 1 falls one byte into the length of the second request, so the
    // reader has to keep that byte until the other three come.
    const Case cases[] = {
        {"two in one write", tapFrame + literalFrame + tapFrame, {}, {tap, literal, tap}, std::nullopt},
        {"in pieces inside the length and the payload",
         tapFrame + tapFrame,
         {2, 9, tapFrame.size() + 1},
         {tap, tap},
         std::nullopt},
        {"a long one in pieces, then a short one",
         literalFrame + tapFrame,
         {5000, 40000},
         {literal, tap},
         std::nullopt},
        {"a zero length after a request", tapFrame + zeroLength, {}, {tap}, EngineChannelError::Case::invalidMessage},
        {"closed inside the payload",
         tapFrame + tapFrame.substr(0, 20),
         {},
         {tap},
         EngineChannelError::Case::disconnected},
        {"closed before anything", "", {}, {}, EngineChannelError::Case::disconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Blocking ends, as nothing in this test has a deadline. Both the writer and the reader
        // wait inside the system call.
        Pipe p(false);
        EngineChannel channel{p.readEnd, p.writeEnd};
        std::thread writer([&] {
            size_t from = 0;
            for (size_t cut : c.pauses) {
                channel.writeAll({reinterpret_cast<const uint8_t*>(c.sent.data()) + from, cut - from}, std::nullopt);
                from = cut;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            channel.writeAll({reinterpret_cast<const uint8_t*>(c.sent.data()) + from, c.sent.size() - from},
                             std::nullopt);
            ::close(std::exchange(p.writeEnd, -1));
        });
        // One reader serves the whole row. It may take in bytes beyond the request it returns, and
        // a new reader for each request would lose them.
        EngineRequestReader reader(p.readEnd);
        try {
            for (const auto& expected : c.requests) EXPECT_EQ(reader.next(), expected);
            if (c.then) {
                EXPECT_EQ(caseOf([&] { reader.next(); }), *c.then);
            }
        } catch (const std::exception& e) {
            // Catching here lets the code go on to the join. An exception that left the loop would
            // destroy a running std::thread, which ends the whole program.
            ADD_FAILURE() << e.what();
        }
        writer.join();
    }
}
