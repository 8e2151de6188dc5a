// A child program joined to its parent by two pipes: the child reads its standard input from one and
// writes its standard output into the other; standard error is inherited. The engine worker starts the
// engine program through it. The parent's pipe ends are close-on-exec (no other child inherits them)
// and non-blocking, so every transfer goes through a poll with a deadline. The child is always reaped:
// by `isRunning` once it has exited, else by `terminate` or the destructor.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pinloom::platform {

class ChildProcess {
public:
    // Starts `executable` (an absolute path) with `arguments` after the program name. Throws
    // PlatformError when the pipes cannot be made or the program cannot be started.
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments);
    // Closes both pipe ends, gives the child a moment to leave on end of input, then terminates it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int requestFd() const { return requestFd_.get(); }  // write end of the child's standard input
    int replyFd() const { return replyFd_.get(); }  // read end of the child's standard output

    // False once the child has exited (and has been reaped).
    bool isRunning();
    // Sends SIGTERM and reaps the child, with SIGKILL after 200 ms if it has not gone by then.
    void terminate();
    // The wait status of an exited child.
    std::optional<int> exitStatus() const { return status_; }

    void closeRequest();
    void closeReply();

    // Lets the child's first thread run only on the processor the calling thread is on, from its
    // next wake-up: a child that answers a waiting caller then computes where the caller waits,
    // instead of on an idle processor that has to be woken first. The system is asked only when the
    // caller's processor has changed since the last call; nothing is done once the child has been
    // reaped (its process id may be another process's by then), and a refusal is ignored. Threads the
    // child starts afterwards inherit the placement, so call it once the child has made its threads.
    void runBesideCaller();
    // Gives the child back the processors it started with (after a runBesideCaller), for an answer
    // that takes long enough to be better off wherever the system finds room.
    void releasePlacement();

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    int besideProcessor_ = -1;
    cpu_set_t startedOn_{};
    FileDescriptor requestFd_;
    FileDescriptor replyFd_;
    std::optional<int> status_;
};

// How `spawnProgram` connects a child that is not joined to its parent by pipes.
struct SpawnOptions {
    int outputFd = -1;  // the child's standard output and error; -1: /dev/null
    bool errorsToNull = false;  // standard error goes to /dev/null even when `outputFd` is given
    bool ownSession = false;  // the child keeps running when this program's session ends
    bool searchPath = false;  // `argv[0]` is looked up in PATH
};

// Starts `argv` (its first entry is the program) with standard input from /dev/null, no blocked
// signals and the default broken-pipe action, whatever the calling thread had. Returns the child's
// process id, for the caller to reap; throws PlatformError.
pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// What `waitForChild` does with a child still running at its deadline.
enum class AtDeadline { kill, leave };

// Waits for the child `pid` of this process for at most `seconds`, measured by `now` (monotonic
// seconds; empty: the system's steady clock). Returns its wait status once it has ended (reaped). At the
// deadline returns nullopt, after killing and reaping the child (`kill`) or leaving it running
// (`leave`). Also nullopt when `pid` is no child to wait for.
std::optional<int> waitForChild(pid_t pid, double seconds, AtDeadline atDeadline = AtDeadline::kill,
                                const std::function<double()>& now = {});
// True while the child runs; reaps it once it has exited.
bool childRunning(pid_t pid);
// Kills the child and reaps it.
void killChild(pid_t pid);

// A program run to its end by `runProgram`.
struct ProgramRun {
    int exitStatus = 0;  // its exit status; 128 + the signal's number when a signal ended it
    std::string output;  // the first `outputLimit` bytes it wrote
    bool truncated = false;  // it wrote more than that
};

struct RunOptions {
    bool includeErrors = true;  // standard error goes into the output too (else /dev/null)
    size_t outputLimit = size_t{1} << 20;
    bool stopAtLimit = false;  // a program writing past the limit is killed at once (truncated)
};

// Starts `argv` as `spawnProgram` does, collects what it writes until it ends and reaps it. A program
// still running after `timeoutSeconds` is killed and reaped, and PlatformError (ETIMEDOUT) thrown;
// PlatformError too when it cannot be started.
ProgramRun runProgram(const std::vector<std::string>& argv, double timeoutSeconds, const RunOptions& options = {});

// Whether running `path` is safe: the file and every folder above it, after symbolic links are
// resolved, belong to root or to this user and are not writable by group or others (a root-owned
// folder with the sticky bit, such as /tmp, is allowed, because others cannot replace entries in it).
// Returns the resolved path; throws PlatformError naming the first offending entry.
std::string checkTrustedExecutable(const std::string& path);

}  // namespace pinloom::platform
