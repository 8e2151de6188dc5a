/*
 * Checks how processes are read from the system's process table, first by parsing made-up status
 * texts and then on live copies of /bin/sleep. The copies run from a TempDir, so their files can
 * be deleted or oddly named while they run.
 */
#include "platform/ProcessTable.h"
#include "platform/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace pinloom::platform {
namespace {

namespace fs = std::filesystem;

// A copy of sleep started from `program`, killed and reaped at the end.
struct Sleeper {
    pid_t pid = -1;
    explicit Sleeper(const std::string& program) {
        char seconds[] = "30";
        char* argv[] = {const_cast<char*>(program.c_str()), seconds, nullptr};
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
    }
    ~Sleeper() {
        // Without a successful start there is nothing to kill, and kill with -1 would signal every
        // process this user may reach.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ProcessTable, statusLinesWithOddCommandNamesParse) {
    const std::string status = "Name:\tx\nUid:\t1000\t0\t0\t0\n";
    const std::string tail = " 1 1 1 0 -1 4194304 99 0 0 0 0 0 0 0 20 0 1 0 4185489 3133440 397\n";
    // The command name is "a) Z (b)", so it ends at the last closing bracket. Stopping at the
    // first one would give the state Z instead of S.
    const auto parsed = parseProcessStatus(7, "7 (a) Z (b)) S" + tail, status);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (ProcessStatus{7, 1000, 0, 'S', 4185489}));
    EXPECT_FALSE(parseProcessStatus(7, "7 (x) S 1 2", status));  // too few fields
    EXPECT_FALSE(parseProcessStatus(7, "7 (x) S" + tail, "Name:\tx\n"));  // no users
    EXPECT_FALSE(parseProcessStatus(7, "7 x S" + tail, status));  // no command

    // The fixed seed yields the same damaged texts on each run. Their results are ignored, as the
    // parser only has to survive them.
    std::mt19937 random(106);
    const std::string seed = "7 (a b) S" + tail;
    for (int round = 0; round < 2000; ++round) {
        std::string text = seed;
        for (int edit = 0; edit < 3; ++edit) text[random() % text.size()] = "() -9\nZ"[random() % 7];
        (void)parseProcessStatus(7, text, status);
    }
}

TEST(ProcessTable, aProgramDeletedSinceItStartedIsStillNamedByItsPath) {
    pinloom::testing::TempDir dir;
    const std::string program = dir.at("sleeper");
    const std::string marked = dir.at("named (deleted)");
    fs::copy_file("/bin/sleep", program);
    fs::copy_file("/bin/sleep", marked);
    Sleeper deleted(program);
    Sleeper named(marked);
    ASSERT_GT(deleted.pid, 0);
    ::usleep(100 * 1000);
    EXPECT_EQ(processExecutable(deleted.pid), program);
    EXPECT_EQ(processesRunning(program, ::getuid()), std::vector<pid_t>{deleted.pid});
    // Linux adds " (deleted)" to the path it reports for such a program. processExecutable must
    // drop that mark, while processesRunning no longer lists the process.
    fs::remove(program);
    EXPECT_EQ(processExecutable(deleted.pid), program);
    EXPECT_TRUE(processesRunning(program, ::getuid()).empty());
    // A program whose own name ends in the mark keeps it.
    EXPECT_EQ(processExecutable(named.pid), marked);

    const auto status = readProcessStatus(deleted.pid);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->realUser, ::getuid());
    EXPECT_FALSE(status->isZombie());
    // Process 0 has no entry to read, so the result is empty.
    EXPECT_FALSE(readProcessStatus(0));
    EXPECT_EQ(processArguments(named.pid), (std::vector<std::string>{marked, "30"}));
    EXPECT_FALSE(processArguments(0));
}

}  // namespace
}  // namespace pinloom::platform
