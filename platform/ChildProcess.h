// A child program joined to its parent by two pipes: the child reads its standard input from one and
// writes its standard output into the other; standard error is inherited. The engine worker starts the
// engine program through it. The parent's pipe ends are close-on-exec (no other child inherits them)
// and non-blocking, so every transfer goes through a poll with a deadline. The child is always reaped:
// by `isRunning` once it has exited, else by `terminate` or the destructor.
#pragma once

#include "platform/FileDescriptor.h"

#include <optional>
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
    int replyFd() const { return replyFd_.get(); }      // read end of the child's standard output

    // False once the child has exited (and has been reaped).
    bool isRunning();
    // Sends SIGTERM and reaps the child, with SIGKILL after 200 ms if it has not gone by then.
    void terminate();
    // The wait status of an exited child.
    std::optional<int> exitStatus() const { return status_; }

    void closeRequest();
    void closeReply();

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    FileDescriptor requestFd_;
    FileDescriptor replyFd_;
    std::optional<int> status_;
};

// How `spawnProgram` connects a child that is not joined to its parent by pipes.
struct SpawnOptions {
    int outputFd = -1;        // the child's standard output and error; -1: /dev/null
    bool ownSession = false;  // the child keeps running when this program's session ends
    bool searchPath = false;  // `argv[0]` is looked up in PATH
};

// Starts `argv` (its first entry is the program) with standard input from /dev/null, no blocked
// signals and the default broken-pipe action, whatever the calling thread had. Returns the child's
// process id, for the caller to reap; throws PlatformError.
pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Whether running `path` is safe: the file and every folder above it, after symbolic links are
// resolved, belong to root or to this user and are not writable by group or others (a root-owned
// folder with the sticky bit, such as /tmp, is allowed, because others cannot replace entries in it).
// Returns the resolved path; throws PlatformError naming the first offending entry.
std::string checkTrustedExecutable(const std::string& path);

}  // namespace pinloom::platform
