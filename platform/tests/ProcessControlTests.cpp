/*
 * Tests process control with real pipes, forked children and a pseudo-terminal. Whatever would
 * upset the test program itself, such as silencing standard output or receiving SIGTERM, happens
 * in a child that answers through a pipe and its exit status. The parent closes its own write end
 * after the fork, because a pipe reaches its end only once each copy of that end is closed. Waits
 * for a child are bounded by kPatience, so a hang turns into a failed test.
 */
#include "platform/ProcessControl.h"
#include "platform/SystemInfo.h"
#include "platform/Terminal.h"
#include "platform/tests/TestSupport.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pinloom::platform;
using pinloom::testing::kPatience;

namespace {

// Both ends of a pipe, closed when the test is done with them.
struct Pipe {
    int read = -1;
    int write = -1;
    // If pipe2 fails both ends stay -1, which is why tests check read before they use the pipe.
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    // Setting the field to -1 makes a second close do nothing. Otherwise the destructor could
    // close an unrelated descriptor that has since been given the same number.
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Everything `fd` delivers until its end; stops early (and the test fails) after the patience runs out.
std::string readToEnd(int fd) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "the pipe did not reach its end in time";
            return out;
        }
        pollfd entry{fd, POLLIN, 0};
        // A timeout or an interrupted poll leads back to the top, where the deadline decides
        // whether to go on.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return out;
        out.append(buffer, static_cast<size_t>(got));
    }
}

// The exit status of `pid`, or nullopt when it did not end within the patience (it is then killed).
std::optional<int> reap(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        int status = 0;
        // A death by signal is reported as 128 plus its number, so SIGTERM gives 143 and cannot be
        // mistaken for the codes 0 to 2 that the children use.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Puts the calling thread's signal mask back as it was when the test leaves.
struct SignalMaskRestorer {
    sigset_t saved;
    // With a null new set pthread_sigmask changes nothing and only reports the current mask.
    SignalMaskRestorer() { pthread_sigmask(SIG_SETMASK, nullptr, &saved); }
    ~SignalMaskRestorer() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
};

}  // namespace

TEST(EndOfInput, isReachedWhenTheWriterClosesAndNotWhileItStaysOpen) {
    struct Case {
        const char* name;
        size_t bytes;
        bool writerCloses;
        bool reachesEnd;
    };
    const std::vector<Case> cases = {
        {"closed at once", 0, true, true},
        {"closed after more than one read's worth", 10000, true, true},
        {"open past the limit", 10, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        ASSERT_GE(pipe.read, 0);
        const std::string data(c.bytes, 'x');
        // Nobody reads yet, so the data must fit into the pipe's buffer or this write would block.
        // The largest case, 10000 bytes, is well below the usual 64 KiB on Linux.
        ASSERT_EQ(::write(pipe.write, data.data(), data.size()), ssize_t(data.size()));
        if (c.writerCloses) pipe.closeWrite();
        // kPatience counts milliseconds and the limit is in seconds. The case that stays open has
        // to use up its whole limit, so that limit is short.
        EXPECT_EQ(discardUntilEndOfInput(pipe.read, c.writerCloses ? kPatience.count() / 1000.0 : 0.1), c.reachesEnd);
        if (c.reachesEnd) {
            char byte;
            // A read that returns 0 means the end with nothing left over. It is tried only where
            // the writer has closed, as it would block otherwise.
            EXPECT_EQ(::read(pipe.read, &byte, 1), 0) << "everything before the end was read";
        }
    }
}

TEST(EndOfInput, isNotReachedOnADescriptorThatIsNotOpen) {
    Pipe pipe;
    // The number is kept from before the close, so it names a descriptor that is no longer open.
    const int closed = pipe.read;
    pipe.closeRead();
    EXPECT_FALSE(discardUntilEndOfInput(closed, 1));
}

TEST(ReadyReport, writesOneByteThenNothingPrintedLaterReachesTheReader) {
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipe.write, 1);
        ::close(pipe.write);
        ::close(pipe.read);
        reportReadyAndSilenceOutput();
        const char later[] = "later";
        // The later write has to succeed although nobody receives it, so code that goes on
        // printing meets no error.
        const bool silenced = ::write(1, later, sizeof later - 1) == ssize_t(sizeof later - 1);
        ::_exit(silenced ? 0 : 1);
    }
    pipe.closeWrite();
    EXPECT_EQ(readToEnd(pipe.read), std::string(1, '\x01'));
    EXPECT_EQ(reap(child), 0) << "standard output still takes writes after the report";
}

TEST(StopSignals, aStopSignalFromAnotherProcessEndsTheWaitInsteadOfTheProcess) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Pipe ready;
        ASSERT_GE(ready.read, 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The waiter must exist before the ready byte is sent, because the parent sends its
            // signal once it has read that byte. A signal arriving earlier would end the child by
            // default action.
            const StopSignalWaiter waiter;
            const char byte = 1;
            if (::write(ready.write, &byte, 1) != 1) ::_exit(2);
            ::_exit(waiter.wait(std::stop_token{}, kPatience.count() / 1000.0) ? 0 : 1);
        }
        ready.closeWrite();
        char byte = 0;
        pollfd entry{ready.read, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, static_cast<int>(kPatience.count())), 1);
        ASSERT_EQ(::read(ready.read, &byte, 1), 1);
        ::kill(child, signal);
        EXPECT_EQ(reap(child), 0);
    }
}

TEST(StopSignals, theWaitEndsWithoutASignalOnAStopRequestOrAfterItsLimit) {
    // Declared before the waiter and so destroyed after it, which makes restoring the mask the
    // last step.
    const SignalMaskRestorer restorer;
    const StopSignalWaiter waiter;
    EXPECT_FALSE(waiter.wait(std::stop_token{}, 0.05));
    // Starts as true, so a false value at the end proves that the wait returned and stored its
    // result.
    bool signalled = true;
    std::jthread waiting([&](std::stop_token stop) { signalled = waiter.wait(stop); });
    waiting.request_stop();
    waiting.join();
    EXPECT_FALSE(signalled);
}

TEST(Terminal, rawModeHoldsForTheGuardsLifeAndOnlyOnATerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    EXPECT_TRUE(isTerminal(terminal));
    termios before{};
    ASSERT_EQ(::tcgetattr(terminal, &before), 0);
    // Echo has to be on at first, or finding it off later would prove nothing.
    ASSERT_TRUE(before.c_lflag & ECHO);
    {
        const RawTerminalMode raw(terminal);
        EXPECT_TRUE(raw.active());
        termios during{};
        ASSERT_EQ(::tcgetattr(terminal, &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(during.c_iflag & (IXON | ICRNL), 0u);
        // With VMIN 1 and VTIME 0 a read waits without a time limit until at least one byte is
        // there.
        EXPECT_EQ(during.c_cc[VMIN], 1);
        EXPECT_EQ(during.c_cc[VTIME], 0);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    ::close(terminal);
    ::close(master);

    Pipe pipe;
    EXPECT_FALSE(isTerminal(pipe.read));
    const RawTerminalMode onPipe(pipe.read);
    EXPECT_FALSE(onPipe.active());
}

TEST(SystemInfo, theRunningProgramIsThisTestProgram) {
    const auto program = runningProgramPath();
    ASSERT_TRUE(program);
    const std::filesystem::path path(*program);
    EXPECT_TRUE(path.is_absolute());
    // The name is that of the built test program, so renaming the program means changing it here
    // as well.
    EXPECT_EQ(path.filename(), "PinloomPlatformTests");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}
