/*
 * Runs real shells and small programs to check waiting for children, collecting their output and
 * placing them on processors. Waits that should end on their own get a generous limit, while
 * deadline tests use a short one against a program that sleeps far longer. The tests also change
 * state of the test process itself, its SIGTERM handling and its processor mask, and put it back
 * at the end because later tests run in the same process.
 */
#include "platform/ChildProcess.h"
#include "platform/PlatformError.h"
#include "platform/tests/TestSupport.h"

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace pinloom::platform;
// Long enough for a slow machine; tests of the deadline itself pass small values such as 0.2.
constexpr double kPatience = 20;

namespace {

// Returns the process ID of a child that the caller still has to reap, through waitForChild or
// killChild.
pid_t shell(const std::string& script) { return spawnProgram({"/bin/sh", "-c", script}); }

// Signal 0 delivers nothing and just asks whether the process exists. A zombie still exists, so
// ESRCH shows that the child was reaped as well as ended.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST(ChildWait, anEndedChildGivesItsStatusAndOneStillRunningIsKilledOrLeftAtTheDeadline) {
    const auto ended = waitForChild(shell("exit 3"), kPatience);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(*ended));
    EXPECT_EQ(WEXITSTATUS(*ended), 3);

    // `exec` turns the shell into the sleep, so the process killed is the sleep itself and no
    // grandchild lives on.
    const pid_t killed = shell("exec sleep 30");
    EXPECT_FALSE(waitForChild(killed, 0.2));
    EXPECT_TRUE(gone(killed));  // killed and reaped, no zombie left

    const pid_t left = shell("exec sleep 30");
    EXPECT_FALSE(waitForChild(left, 0.2, AtDeadline::leave));
    EXPECT_TRUE(childRunning(left));
    killChild(left);
    EXPECT_TRUE(gone(left));

    // The deadline is measured by the clock given.
    double now = 0;
    const pid_t timed = shell("exec sleep 30");
    // Each reading moves this clock on by 1, so the limit of 5 passes after a few readings, long
    // before the sleep would end.
    EXPECT_FALSE(waitForChild(timed, 5, AtDeadline::kill, [&] { return now += 1; }));
    EXPECT_TRUE(gone(timed));

    EXPECT_FALSE(waitForChild(::getpid(), kPatience));  // no child of ours: nothing to wait for
}

TEST(RunProgram, collectsWhatTheProgramWritesAndHowItEnded) {
    struct Case {
        const char* script;
        bool includeErrors;
        std::string output;
        int status;
    };
    // A program ended by a signal reports 128 plus its number, as shells do: 137 for SIGKILL (9),
    // 143 for SIGTERM (15).
    const Case cases[] = {
        {"echo out; echo err >&2; exit 3", true, "out\nerr\n", 3},
        {"echo out; echo err >&2; exit 3", false, "out\n", 3},
        {"echo partial; kill -9 $$", true, "partial\n", 128 + SIGKILL},
        // A parent that ignores the termination signal does not hand that on.
        {"kill -TERM $$; echo survived", true, "", 128 + SIGTERM},
    };
    // An ignored signal stays ignored across exec. Unless the child's handling is reset, the last
    // script would outlive its own SIGTERM and print "survived".
    const auto previous = ::signal(SIGTERM, SIG_IGN);
    for (const auto& c : cases) {
        const auto run = runProgram({"/bin/sh", "-c", c.script}, kPatience, {.includeErrors = c.includeErrors});
        EXPECT_EQ(run.output, c.output) << c.script;
        EXPECT_EQ(run.exitStatus, c.status) << c.script;
        EXPECT_FALSE(run.truncated) << c.script;
    }
    ::signal(SIGTERM, previous);
}

TEST(RunProgram, aProgramPastItsTimeLimitIsKilledAndItsOutputIsCapped) {
    // True only for a PlatformError carrying ETIMEDOUT; a normal return or another error number
    // gives false.
    const auto timesOut = [](const std::string& script) {
        try {
            runProgram({"/bin/sh", "-c", script}, 0.3);
        } catch (const PlatformError& error) {
            return error.errorNumber() == ETIMEDOUT;
        }
        return false;
    };
    EXPECT_TRUE(timesOut("exec sleep 30"));
    // End of output is not end of program: the limit must also hold while waiting for the exit.
    EXPECT_TRUE(timesOut("exec >/dev/null 2>&1; exec sleep 30"));  // output closed, still running

    // The program writes 5000 bytes and 1000 are kept. Status 0 shows that it could finish
    // writing, the rest being read and dropped, instead of being killed or blocked on a full pipe.
    const auto kept = runProgram({"/bin/sh", "-c", "head -c 5000 /dev/zero"}, kPatience, {.outputLimit = 1000});
    EXPECT_EQ(kept.output, std::string(1000, '\0'));
    EXPECT_TRUE(kept.truncated);
    EXPECT_EQ(kept.exitStatus, 0);

    // Without end: stopped once past the limit.
    const auto stopped = runProgram({"/usr/bin/yes"}, kPatience, {.outputLimit = 1000, .stopAtLimit = true});
    EXPECT_EQ(stopped.output.size(), 1000u);
    EXPECT_TRUE(stopped.truncated);
    EXPECT_EQ(stopped.exitStatus, 128 + SIGKILL);

    // A program that can't be started is an exception, not an exit status.
    EXPECT_THROW(runProgram({"/nonexistent/program"}, kPatience), PlatformError);
}

TEST(ChildProcess, runsBesideItsCallerOnWhicheverProcessorTheCallerIsOnUntilReleased) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> processors;
    // Two processors are enough to see the child follow its caller. Where only one is allowed, the
    // loop below runs once and no move is tested.
    for (int i = 0; i < CPU_SETSIZE && processors.size() < 2; ++i)
        if (CPU_ISSET(i, &allowed)) processors.push_back(i);
    const auto processorsOf = [](pid_t pid) {
        cpu_set_t set;
        std::vector<int> on;
        if (::sched_getaffinity(pid, sizeof set, &set) != 0) return on;
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &set)) on.push_back(i);
        return on;
    };
    // Process ID 0 means the calling thread, which is pinned to this one processor.
    const auto moveCallerTo = [](int processor) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(processor, &only);
        return ::sched_setaffinity(0, sizeof only, &only) == 0;
    };

    ChildProcess child("/bin/sleep", {"30"});
    const std::vector<int> startedOn = processorsOf(0);
    EXPECT_EQ(processorsOf(child.pid()), startedOn);  // placed only when asked
    for (int processor : processors) {  // the second one: it follows a caller that moved
        ASSERT_TRUE(moveCallerTo(processor));
        child.runBesideCaller();
        EXPECT_EQ(processorsOf(child.pid()), std::vector<int>{processor});
    }
    // Released, it has its processors back; placed again, even beside the same processor, it is there.
    child.releasePlacement();
    EXPECT_EQ(processorsOf(child.pid()), startedOn);
    // The caller hasn't moved since the last placement, so an implementation that skips an
    // unchanged processor without noting the release would leave the child unpinned here.
    child.runBesideCaller();
    EXPECT_EQ(processorsOf(child.pid()), std::vector<int>{processors.back()});
    ::sched_setaffinity(0, sizeof allowed, &allowed);
}
