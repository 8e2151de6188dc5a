/*
 * Exercises the input service's Server in two roles: as the holder of a connection name and as the
 * link between text fields and their controllers. The name is backed by a lock file in a directory
 * that each test creates for itself, so the tests do not compete for it. Ownership is tried within
 * one process, from a forked child and with names that cannot be file names. For the second role,
 * a factory makes controllers that write to a shared log, and the order of that log shows what the
 * server delivered.
 */
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/imk/SimulatedTextClient.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pinloom;
using namespace pinloom::imk;

namespace {

// Counts what the server hands it; wants key-downs and modifier changes only.
class RecordingController final : public InputController {
public:
    // Keeps a reference to the log, so the log has to outlive the server and the controllers it
    // holds.
    RecordingController(Server& server, const std::shared_ptr<TextClient>& client, std::vector<std::string>& log)
        : InputController(server, client), log_(log) {}
    void activateServer(const std::shared_ptr<TextClient>&) override { log_.push_back("activate"); }
    void deactivateServer(const std::shared_ptr<TextClient>&) override { log_.push_back("deactivate"); }
    bool handleEvent(const KeyEvent& event, const std::shared_ptr<TextClient>&) override {
        log_.push_back("event " + std::to_string(static_cast<int>(event.type)));
        return true;
    }
    // The server filters by this mask before it delivers; an event type left out here never
    // reaches handleEvent.
    uint64_t recognizedEvents(const std::shared_ptr<TextClient>&) const override {
        return eventMask(EventType::keyDown) | eventMask(EventType::flagsChanged);
    }

private:
    std::vector<std::string>& log_;
};

mode_t modeOf(const std::string& path) {
    // Zeroed first, so a path that cannot be read yields mode 0 and fails the comparisons.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type bits and keeps the permission bits with setuid, setgid and sticky.
    return info.st_mode & 07777;
}

}  // namespace

TEST(Server, oneServerPerConnectionNameAndTheSecondLogsWhyItGaveUp) {
    pinloom::testing::TempDir dir;
    const std::string locks = dir.at("locks");
    auto first = Server::acquire(Server::defaultConnectionName, "mereloft.pinloom", {}, locks);
    ASSERT_TRUE(first);
    EXPECT_EQ(modeOf(locks), 0700u);
    EXPECT_EQ(modeOf(locks + "/PinloomIME_1_Connection.lock"), 0600u);

    ::testing::internal::CaptureStderr();
    auto second = Server::acquire(Server::defaultConnectionName, "mereloft.pinloom", {}, locks);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(second);
    EXPECT_NE(
        logged.find("[input-service] error: Could not acquire the input service connection PinloomIME_1_Connection"),
        std::string::npos)
        << logged;
    EXPECT_TRUE(Server::acquire("PinloomIME_2_Connection", "mereloft.pinloom", {}, locks)) << "another name is free";
    // The lock names its owner; a copy that failed to take it leaves that alone.
    EXPECT_EQ(Server::ownerOf(Server::defaultConnectionName, locks), ::getpid());
    EXPECT_FALSE(Server::ownerOf("PinloomIME_3_Connection", locks));
    // None of these is a complete positive number on a line of its own: empty, no newline, a
    // leading letter, a negative value, and a number too large for a process ID.
    for (const char* text : {"", "12", "x12\n", "-4\n", "99999999999999999999\n"}) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // ownerOf reads it.
        std::ofstream(locks + "/Odd.lock") << text;
        EXPECT_FALSE(Server::ownerOf("Odd", locks)) << text;
    }

    first.reset();
    EXPECT_TRUE(Server::acquire(Server::defaultConnectionName, "mereloft.pinloom", {}, locks))
        << "the name is free again once its owner is gone";
}

TEST(Server, anotherProcessCannotTakeTheNameWhileItIsOwned) {
    pinloom::testing::TempDir dir;
    const std::string locks = dir.at("locks");
    auto owner = Server::acquire(Server::defaultConnectionName, "mereloft.pinloom", {}, locks);
    ASSERT_TRUE(owner);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit status: 0 if it got the name, 1 if it was refused.
        // _exit leaves without running the exit handlers and test framework code inherited from
        // the parent.
        Server second(Server::defaultConnectionName, "mereloft.pinloom", {}, locks);
        ::_exit(second.ownsConnection() ? 0 : 1);
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + pinloom::testing::kPatience;
    // waitpid with WNOHANG returns 0 while the child still runs, so the loop can watch the
    // deadline and end a child that hangs.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the second copy did not finish";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The exit code means something only if the child exited by itself rather than through a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(Server, namesThatAreNotFileNamesAreNeverOwned) {
    pinloom::testing::TempDir dir;
    // The explicit length 3 keeps the zero byte inside the string; without it the name would end
    // after "a".
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../escape", "a/b", std::string("a\0b", 3), std::string(201, 'x')}) {
        SCOPED_TRACE(name);
        Server server(name, "mereloft.pinloom", {}, dir.at("locks"));
        EXPECT_FALSE(server.ownsConnection());
    }
    // Joined to the directory, "../escape" would put its lock file next to `locks` instead of
    // inside it.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "escape.lock"));
}

TEST(Server, eachFieldGetsItsOwnControllerAndOnlyTheEventsItAskedFor) {
    pinloom::testing::TempDir dir;
    std::vector<std::string> log;
    int made = 0;
    Server server(
        "PinloomIME_1_Connection", "mereloft.pinloom",
        [&](Server& s, const std::shared_ptr<TextClient>& client) {
            ++made;
            return std::make_unique<RecordingController>(s, client, log);
        },
        dir.at("locks"));
    auto field = std::make_shared<SimulatedTextClient>();
    auto other = std::make_shared<SimulatedTextClient>();
    auto notAField = std::make_shared<SimulatedTextClient>();
    // Makes the client report that it is no text input client, for which connect returns no
    // controller.
    notAField->misbehaviour().notTextInputClient = true;

    server.activate(field);
    EXPECT_EQ(server.currentClient(), field);
    EXPECT_EQ(server.connect(field), server.controllerFor(*field)) << "connecting twice keeps the controller";
    KeyEvent down;
    KeyEvent up;
    up.type = EventType::keyUp;
    KeyEvent flags;
    flags.type = EventType::flagsChanged;
    EXPECT_TRUE(server.deliver(down, field));
    EXPECT_FALSE(server.deliver(up, field)) << "key-ups were not asked for";
    EXPECT_TRUE(server.deliver(flags, field));
    EXPECT_FALSE(server.deliver(down, other)) << "a field that never connected has no controller";
    EXPECT_EQ(server.connect(notAField), nullptr);
    server.deactivate(field);
    // The numbers are the event types, 10 for key-down and 12 for modifier changes. The key-up and
    // the event for the unconnected field leave no trace.
    EXPECT_EQ(log, (std::vector<std::string>{"activate", "event 10", "event 12", "deactivate"}));

    server.activate(other);
    // One controller each for `field` and `other`; the repeated connect and the refused client
    // made none.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(server.controllerFor(*other)->client(), other);
    server.disconnect(*other);
    EXPECT_EQ(server.controllerFor(*other), nullptr);
    EXPECT_EQ(server.currentClient(), nullptr);
}
