/*
 * Starts programs with posix_spawn and follows them until they are reaped. One-shot runs go
 * through runProgram, which collects output from a pipe under a single deadline; a ChildProcess
 * object instead keeps pipes to the input and output of a longer-lived child. An exit status can
 * be collected only once, so the object stores it in status_ and its methods consult that before
 * using the process id again. Pipes are close-on-exec, and a child gets only the ends duplicated
 * onto its standard descriptors.
 */
#include "platform/ChildProcess.h"

#include "platform/PlatformError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace pinloom::platform {

namespace {

// The error is a parameter because the posix_spawn functions return it instead of setting errno.
[[noreturn]] void fail(const std::string& what, int error) {
    throw PlatformError(what + ": " + std::strerror(error), error);
}

// Another process's time runs by the real clock, whatever clock a test gives the rest of the program.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// nanosleep writes the remaining time back into ts, so an interrupted sleep resumes rather than
// starting over. ms must stay below 1000, since the nanosecond field may not hold a full second.
void sleepMilliseconds(long ms) {
    timespec ts{0, ms * 1'000'000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {}
}

// Pipe ends that close themselves unless handed on, so a failed start leaks nothing.
struct PipeEnds {
    FileDescriptor read;
    FileDescriptor write;
};

// pipe2 sets close-on-exec as it creates the pipe, so a child started by another thread at that
// moment cannot inherit the ends and hold them open.
void makePipe(PipeEnds& ends, const char* what) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) < 0) fail(what, errno);
    ends.read.reset(fds[0]);
    ends.write.reset(fds[1]);
}

// Owns both spawn structures, so they are released when a failed start throws.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The child starts with no blocked signals and the default broken-pipe and termination actions,
// whatever the calling thread had (the input method blocks its stop signals in every thread and
// ignores SIGPIPE).
void startWithCleanSignals(posix_spawnattr_t& attributes, short extraFlags) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

// The result points into the strings of argv, which must stay alive and unchanged until the spawn
// has returned. The closing null marks the end of the list for exec.
std::vector<char*> argumentVector(std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (auto& a : argv) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) throw PlatformError("no program to start", EINVAL);
    SpawnSetup setup;
    // A program started this way reads end of file at once instead of taking the caller's input.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        // Without an output descriptor both streams go to /dev/null; with one, errorsToNull
        // diverts only standard error.
        const bool toOutput = options.outputFd >= 0 && !(fd == STDERR_FILENO && options.errorsToNull);
        if (toOutput) posix_spawn_file_actions_adddup2(&setup.actions, options.outputFd, fd);
        else posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", O_WRONLY, 0);
    }
    startWithCleanSignals(setup.attributes, options.ownSession ? POSIX_SPAWN_SETSID : 0);
    std::vector<std::string> copy = argv;
    std::vector<char*> args = argumentVector(copy);
    pid_t pid = -1;
    const int error = options.searchPath
                          ? posix_spawnp(&pid, copy[0].c_str(), &setup.actions, &setup.attributes, args.data(), environ)
                          : posix_spawn(&pid, copy[0].c_str(), &setup.actions, &setup.attributes, args.data(), environ);
    if (error != 0) fail("Cannot start " + argv[0], error);
    return pid;
}

// Returns the raw wait status. An empty result means either that the time ran out or that waitpid
// failed, for example because the child was already reaped.
std::optional<int> waitForChild(pid_t pid, double seconds, AtDeadline atDeadline, const std::function<double()>& now) {
    const std::function<double()> clock = now ? now : std::function<double()>(steadySeconds);
    const double deadline = clock() + seconds;
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, so a quick exit is noticed early and a
    // long wait costs little. The child is looked at before the clock, so even a limit of zero
    // seconds finds one that has already ended.
    for (long pause = 1;; pause = std::min(pause * 2, 50L)) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) return std::nullopt;
        if (clock() >= deadline) {
            // killChild also reaps. In the other mode the child keeps running and still has to be
            // reaped by the caller.
            if (atDeadline == AtDeadline::kill) killChild(pid);
            return std::nullopt;
        }
        sleepMilliseconds(pause);
    }
}

// Finding that the child has ended also reaps it and drops its status, so a later waitForChild on
// the same pid gets nothing.
bool childRunning(pid_t pid) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got == 0;
}

void killChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting after the signal removes the zombie entry, which would otherwise last as long as
    // this process.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

ProgramRun runProgram(const std::vector<std::string>& argv, double timeoutSeconds, const RunOptions& options) {
    PipeEnds output;
    makePipe(output, "Cannot make a pipe");
    const pid_t pid = spawnProgram(argv, {.outputFd = output.write.get(), .errorsToNull = !options.includeErrors});
    output.write.reset();  // only the child writes now: its end (or closing) is end of file

    const double deadline = steadySeconds() + timeoutSeconds;
    ProgramRun run;
    char buffer[65536];
    for (;;) {
        const double left = deadline - steadySeconds();
        if (left <= 0) {
            killChild(pid);
            throw PlatformError(argv[0] + " did not finish in time", ETIMEDOUT);
        }
        pollfd entry{output.read.get(), POLLIN, 0};
        // The added millisecond keeps a remainder such as 0.0004 s from rounding down to a zero
        // timeout and spinning. Each wait is capped at one second, after which the deadline is
        // checked again.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left * 1000 + 1, 1000.0)));
        if (ready <= 0) continue;
        const ssize_t got = ::read(output.read.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // With a limit of 100, 90 bytes held and 30 read, room is 10: ten bytes are kept and the
        // run is marked truncated. Unless stopAtLimit is set, reading goes on and discards the
        // rest, so the child does not block on a full pipe.
        const size_t room = options.outputLimit - std::min(options.outputLimit, run.output.size());
        run.output.append(buffer, std::min(room, static_cast<size_t>(got)));
        if (static_cast<size_t>(got) > room) {
            run.truncated = true;
            if (options.stopAtLimit) {
                killChild(pid);
                // Follows the shell's convention of 128 plus the signal number, here 137, as the
                // normal path below does for a child ended by a signal.
                run.exitStatus = 128 + SIGKILL;
                return run;
            }
        }
    }
    output.read.reset();
    // The output is closed; the program is ending. Its exit is awaited within the same limit.
    const auto status = waitForChild(pid, std::max(0.0, deadline - steadySeconds()));
    if (!status) throw PlatformError(argv[0] + " did not finish in time", ETIMEDOUT);
    run.exitStatus = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    return run;
}

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments) {
    PipeEnds request, reply;
    makePipe(request, "Cannot make the request pipe");
    makePipe(reply, "Cannot make the reply pipe");

    SpawnSetup setup;
    // dup2 clears close-on-exec on the child's copies; every other descriptor of ours stays behind.
    posix_spawn_file_actions_adddup2(&setup.actions, request.read.get(), STDIN_FILENO);
    // Standard error gets no action, so the child keeps the caller's.
    posix_spawn_file_actions_adddup2(&setup.actions, reply.write.get(), STDOUT_FILENO);
    startWithCleanSignals(setup.attributes, 0);

    std::vector<std::string> argv0{executable};
    argv0.insert(argv0.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(argv0);

    // What the child inherits, for releasePlacement (every processor when it cannot be told).
    if (::sched_getaffinity(0, sizeof startedOn_, &startedOn_) != 0)
        for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &startedOn_);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0) fail("Cannot start " + executable, error);
    pid_ = pid;

    // Our copies of the child's ends have to go. While this process held the write end of the
    // reply pipe, reading replies would never reach end of file after the child exits.
    request.read.reset();
    reply.write.reset();
    requestFd_ = std::move(request.write);
    replyFd_ = std::move(reply.read);
    // Only this process's ends become non-blocking; the child's ends are separate open files and
    // keep blocking.
    for (int fd : {replyFd_.get(), requestFd_.get()}) {
        if (::fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
            const int e = errno;
            // The destructor does not run when the constructor throws, so the child is ended here.
            // The errno was saved first because the cleanup may change it.
            closeRequest();
            closeReply();
            terminate();
            fail("Cannot make the pipes non-blocking", e);
        }
    }
}

ChildProcess::~ChildProcess() {
    closeRequest();
    closeReply();
    if (pid_ < 0 || status_) return;
    // End of input lets a well-behaved child leave by itself.
    for (int i = 0; i < 20 && isRunning(); ++i) sleepMilliseconds(1);
    if (isRunning()) terminate();
}

// Returns true once the child is gone and keeps its status, so later calls never wait on a pid the
// system may have given to another process. pid_ must be valid, because waitpid with -1 would
// collect any child of this process.
bool ChildProcess::reap(bool block) {
    if (status_) return true;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (r == pid_) {
            status_ = status;
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Reaped elsewhere (or no such child): it is gone either way.
            status_ = 0;
            return true;
        }
        return false;
    }
}

bool ChildProcess::isRunning() { return pid_ >= 0 && !reap(false); }

// The child gets about 200 ms to act on SIGTERM. SIGKILL cannot be caught or ignored, so the
// blocking wait is used only after it.
void ChildProcess::terminate() {
    if (!isRunning()) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (reap(false)) return;
        sleepMilliseconds(1);
    }
    ::kill(pid_, SIGKILL);
    reap(true);
}

void ChildProcess::runBesideCaller() {
    if (pid_ < 0 || status_) return;
    const int processor = ::sched_getcpu();
    // While the caller stays on one processor, repeated calls end here without another affinity
    // change.
    if (processor < 0 || processor == besideProcessor_) return;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(processor, &only);
    // Remembered even when refused (a processor outside the child's allowed set): asked again only
    // after the caller moves.
    besideProcessor_ = processor;
    ::sched_setaffinity(pid_, sizeof only, &only);
}

void ChildProcess::releasePlacement() {
    if (pid_ < 0 || status_ || besideProcessor_ < 0) return;
    // Forgetting the processor lets the next runBesideCaller apply a placement again, even on the
    // same one.
    besideProcessor_ = -1;
    ::sched_setaffinity(pid_, sizeof startedOn_, &startedOn_);
}

void ChildProcess::closeRequest() { requestFd_.reset(); }
void ChildProcess::closeReply() { replyFd_.reset(); }

std::string checkTrustedExecutable(const std::string& path) {
    char resolved[PATH_MAX];
    // Links are resolved first, so the checks below look at the real file and its real parent
    // folders. The caller gets that resolved path back.
    if (!::realpath(path.c_str(), resolved)) fail("Cannot resolve " + path, errno);
    const std::string full(resolved);
    const uid_t me = ::geteuid();

    auto check = [&](const std::string& entry, bool isFile) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) < 0) fail("Cannot inspect " + entry, errno);
        if (isFile && !S_ISREG(st.st_mode)) throw PlatformError(entry + " is not a regular file", EACCES);
        if (!isFile && !S_ISDIR(st.st_mode)) throw PlatformError(entry + " is not a folder", EACCES);
        if (st.st_uid != 0 && st.st_uid != me)
            throw PlatformError(entry + " belongs to neither root nor this user", EACCES);
        const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // In a sticky folder such as /tmp, other users cannot rename or delete entries they do not
        // own, so being writable is accepted there if root owns it. The exception never applies to
        // the file itself.
        const bool stickyRootFolder = !isFile && st.st_uid == 0 && (st.st_mode & S_ISVTX);
        if (othersMayWrite && !stickyRootFolder) throw PlatformError(entry + " is writable by group or others", EACCES);
    };

    check(full, true);
    // Walks up through the parents: for "/usr/bin/tool" it checks "/usr/bin" and "/usr", then
    // stops at the leading slash, where the substring would be empty. The root is therefore
    // checked separately.
    for (size_t slash = full.rfind('/'); slash != std::string::npos && slash > 0; slash = full.rfind('/', slash - 1))
        check(full.substr(0, slash), false);
    check("/", false);
    return full;
}

}  // namespace pinloom::platform
