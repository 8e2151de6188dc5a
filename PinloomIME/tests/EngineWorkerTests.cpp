/*
 * Runs EngineWorker against fake engine processes whose behaviour a short configuration text sets.
 * A worker starts its engine and checks the hello in its constructor, then sends requests with a
 * deadline, and ends the engine when it is released. The tests follow that life: refused
 * greetings, timeouts, rejections, unreadable replies, early exits and programs that must not be
 * started. Besides the error, they check what the engine received, how often the owner was told,
 * and that no child process is left behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "PinloomCore/wire/WireError.h"
#include "PinloomIME/engine/EngineWorker.h"
#include "PinloomIME/tests/FakeEngineSupport.h"
#include "engine-program/protocol/EngineChannelError.h"
#include "platform/PlatformError.h"

using namespace pinloom;
namespace fs = std::filesystem;
using Action = EngineRequest::Action;

namespace pinloom {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of the
// error type. It makes a failed comparison show the error's case and text.
void PrintTo(const EngineChannelError& e, std::ostream* os) { *os << int(e.errorCase()) << " " << e.description(); }
}  // namespace pinloom

namespace {

size_t openDescriptors() {
    // The iterator's own descriptor is counted too. Both readings in a comparison include it, so
    // it cancels out.
    return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Runs `body` and returns the channel error it throws. An exception of another type passes through
// and fails the test; no exception is recorded as a failure here, and the value returned then
// merely satisfies the signature.
template <class Body>
EngineChannelError channelError(Body body) {
    try {
        body();
    } catch (const EngineChannelError& e) {
        return e;
    }
    ADD_FAILURE() << "no EngineChannelError";
    return EngineChannelError::rejected("none");
}

const platform::Uuid session = *platform::Uuid::parse("00000000-0000-4000-8000-000000000001");
const Action tap = Action::Tap{'a', 'a', 0, EngineRequest::ContextUpdate::unchanged()};

}  // namespace

TEST(EngineWorker, helloMustMatchThePackageAndProtocolTwo) {
    struct Case {
        std::string conf;
        MacEngineVersion release;
        std::optional<EngineChannelError> error;  // none: the worker starts
    };
    // A wrong or absent protocol, another build and a version differing in letter case alone all
    // count as an invalid message. An error the engine reports itself comes through as a rejection
    // with its text unchanged.
    const Case cases[] = {
        {"version 1.0.0\nbuild 1\nprotocol 2\n", {"1.0.0", 1}, std::nullopt},
        {"version 1.0.0\nbuild 1\nprotocol 1\n", {"1.0.0", 1}, EngineChannelError::invalidMessage()},
        {"version 1.0.0\nbuild 1\nprotocol none\n", {"1.0.0", 1}, EngineChannelError::invalidMessage()},
        {"version 1.0.0-Beta\nbuild 1\n", {"1.0.0-beta", 1}, EngineChannelError::invalidMessage()},
        {"version 1.0.0\nbuild 2\n", {"1.0.0", 1}, EngineChannelError::invalidMessage()},
        {"helloError 输入引擎的词库校验未通过。\n",
         {"1.0.0", 1},
         EngineChannelError::rejected("输入引擎的词库校验未通过。")},
    };
    for (const auto& c : cases) {
        FakePackage fake(c.conf, c.release);
        if (!c.error) {
            EngineWorker worker(fake.package(), fake.locations());
            EXPECT_TRUE(worker.connected());
            continue;
        }
        // The constructor throws, so no worker exists whose destructor could clean up: the
        // constructor has to end the engine before the error leaves it.
        EXPECT_EQ(channelError([&] { EngineWorker(fake.package(), fake.locations()); }), *c.error) << c.conf;
        EXPECT_TRUE(noChildren()) << c.conf;  // the refused engine was ended and reaped
    }
    EXPECT_TRUE(noChildren());
}

TEST(EngineWorker, sentenceLookupSupportComesFromHello) {
    // Support has to be stated: "none" and "false" both read as no.
    const std::pair<const char*, bool> cases[] = {
        {"lookup none\n", false}, {"lookup false\n", false}, {"lookup true\n", true}};
    for (const auto& [conf, expected] : cases) {
        FakePackage fake(conf);
        EngineWorker worker(fake.package(), fake.locations());
        EXPECT_EQ(worker.supportsSentenceLookup(), expected) << conf;
    }
}

TEST(EngineWorker, timeoutDisconnectsForGoodAndTellsTheOwnerOnce) {
    // The engine answers the hello and then nothing more.
    FakePackage fake("silentAfter 1\n");
    std::vector<std::string> told;
    pid_t pid;
    {
        EngineWorker worker(fake.package(), fake.locations(), [&](const std::string& url) { told.push_back(url); });
        pid = worker.processIdentifier();
        EXPECT_EQ(channelError([&] { worker.send(tap, session, EngineDeadlines{}.action); }),
                  EngineChannelError::timedOut());
        EXPECT_FALSE(worker.connected());
        // Later requests fail as disconnected, whatever their action. The log of received messages
        // below shows that none of them was written to the engine, and `told` that the owner heard
        // of the loss once.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(channelError([&] { worker.send(Action::Reset{}, session, 5); }),
                      EngineChannelError::disconnected());
        EXPECT_EQ(told, std::vector<std::string>{fake.package().url});
        EXPECT_EQ(fake.received(), (std::vector<std::string>{"hello", "tap unchanged"}));
    }
    // Signal 0 delivers nothing and just tests whether the process exists. A zombie would still be
    // found, so ESRCH shows that it was reaped as well as stopped.
    EXPECT_EQ(::kill(pid, 0) < 0 ? ESRCH : 0, ESRCH);  // stopped and reaped
}

TEST(EngineWorker, hungEngineIsEndedOffTheCallersPath) {
    // It stops answering and ignores SIGTERM: only the SIGKILL after the grace period ends it.
    FakePackage fake("silentAfter 1\nignoreTerm true\n");
    // Taken before the worker opens its pipes, so that an equal count at the end proves them
    // closed.
    const size_t descriptorsBefore = openDescriptors();
    pid_t pid;
    {
        EngineWorker worker(fake.package(), fake.locations());
        pid = worker.processIdentifier();
        EXPECT_EQ(channelError([&] { worker.send(tap, session, EngineDeadlines{}.action); }),
                  EngineChannelError::timedOut());
        // The caller has its answer, and the next one, while the engine still runs.
        EXPECT_FALSE(isZombieOrGone(pid));
        // The second request is refused while the engine is still alive, so the worker is cut off
        // as soon as the timeout happens, not when the process ends.
        EXPECT_EQ(channelError([&] { worker.send(tap, session, 5); }), EngineChannelError::disconnected());
        EXPECT_FALSE(isZombieOrGone(pid));
    }
    // Releasing the worker waits for the ending: the engine is killed and reaped, its pipes closed.
    EXPECT_EQ(::kill(pid, 0) < 0 ? ESRCH : 0, ESRCH);
    EXPECT_TRUE(noChildren());
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST(EngineWorker, rejectedReplyKeepsTheWorkerConnected) {
    FakePackage fake("rejectTaps 会话不存在\n");
    int told = 0;
    EngineWorker worker(fake.package(), fake.locations(), [&](const std::string&) { ++told; });
    // A rejection is a readable answer from the engine, so the connection is still sound: the next
    // request succeeds and the owner is not told.
    EXPECT_EQ(channelError([&] { worker.send(tap, session, 1); }), EngineChannelError::rejected("会话不存在"));
    EXPECT_TRUE(worker.connected());
    EXPECT_TRUE(worker.send(Action::CommitTop{}, session, 1).applied);
    EXPECT_EQ(told, 0);
}

TEST(EngineWorker, engineThatExitedBetweenRequestsIsNotWrittenTo) {
    FakePackage fake("exitAfter 1\n");
    int told = 0;
    EngineWorker worker(fake.package(), fake.locations(), [&](const std::string&) { ++told; });
    const pid_t pid = worker.processIdentifier();
    // Waits about two seconds at most for the exit. A zombie counts as exited, since the worker
    // may not have reaped it yet.
    for (int i = 0; i < 2000 && !isZombieOrGone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The first request discovers the exit and tells the owner; the second repeats the error
    // without telling again. The engine's log holds the hello alone.
    EXPECT_EQ(channelError([&] { worker.send(tap, session, 1); }), EngineChannelError::disconnected());
    EXPECT_EQ(channelError([&] { worker.send(tap, session, 1); }), EngineChannelError::disconnected());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(fake.received(), std::vector<std::string>{"hello"});
}

TEST(EngineWorker, unreadableReplyIsATransportFailure) {
    FakePackage fake("garbageAfter 1\n");
    int told = 0;
    EngineWorker worker(fake.package(), fake.locations(), [&](const std::string&) { ++told; });
    // The decoding error reaches the caller as it is, not turned into a channel error, yet it ends
    // the connection and tells the owner just as a timeout does.
    EXPECT_THROW(worker.send(tap, session, 1), WireError);
    EXPECT_FALSE(worker.connected());
    EXPECT_EQ(told, 1);
}

TEST(EngineWorker, releasingTheWorkerEndsTheEngine) {
    FakePackage fake("");
    // Declared outside the block because it is needed after the worker has gone.
    pid_t pid;
    {
        EngineWorker worker(fake.package(), fake.locations());
        pid = worker.processIdentifier();
        EXPECT_TRUE(worker.send(Action::CommitTop{}, session, 1).applied);
    }
    EXPECT_TRUE(isZombieOrGone(pid));
    EXPECT_TRUE(noChildren());
}

TEST(EngineWorker, programsOthersCouldReplaceAreNeverStarted) {
    // `spoil` changes permissions or owner after the package is laid out and before a worker is
    // made for it.
    struct Case {
        const char* what;
        std::function<void(const FakePackage&)> spoil;
    };
    // Each row spoils one thing and leaves the rest alone, so a check of the program file by
    // itself would let the two folder rows through.
    const Case cases[] = {
        {"group-writable program", [](const FakePackage& f) { ::chmod(f.executable().c_str(), 0775); }},
        {"world-writable bundle folder",
         [](const FakePackage& f) { ::chmod((f.root() / "PinloomEngine.app").c_str(), 0777); }},
        {"world-writable folder above the bundle", [](const FakePackage& f) { ::chmod(f.root().c_str(), 0777); }},
        {"program owned by someone else",
         [](const FakePackage& f) {
             if (::geteuid() == 0) ::chown(f.executable().c_str(), 12345, 12345);
         }},
    };
    for (const auto& c : cases) {
        FakePackage fake("");
        c.spoil(fake);
        // Changing the owner takes root. For other users the row has spoiled nothing and the
        // engine would start, so it is skipped.
        if (std::string(c.what) == "program owned by someone else" && ::geteuid() != 0) continue;
        EXPECT_THROW(EngineWorker(fake.package(), fake.locations()), platform::PlatformError) << c.what;
        EXPECT_TRUE(fake.received().empty()) << c.what;  // nothing ran
    }
    // A link from elsewhere is judged by what it points to.
    FakePackage fake("");
    ::chmod(fake.executable().c_str(), 0777);
    // The linked bundle has ordinary folders of its own; the writable file is the target, so a
    // refusal shows that the link was followed.
    const fs::path link = fake.root() / "link.app";
    fs::create_directories(link / "Contents/MacOS");
    fs::create_symlink(fake.executable(), link / "Contents/MacOS/PinloomEngine");
    MacEnginePackage linked{link.string(), {"1.0.0", 1}};
    EXPECT_THROW(EngineWorker(linked, fake.locations()), platform::PlatformError);
    EXPECT_TRUE(fake.received().empty());
}
