#include "platform/ChildProcess.h"

#include "platform/PlatformError.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace pinloom::platform {

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw PlatformError(what + ": " + std::strerror(error), error);
}

void sleepMilliseconds(long ms) {
    timespec ts{0, ms * 1'000'000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// Pipe ends that close themselves unless handed on, so a failed start leaks nothing.
struct PipeEnds {
    FileDescriptor read;
    FileDescriptor write;
};

void makePipe(PipeEnds& ends, const char* what) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) < 0) fail(what, errno);
    ends.read.reset(fds[0]);
    ends.write.reset(fds[1]);
}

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

// The child starts with no blocked signals and the default broken-pipe action, whatever the calling
// thread had (the input method blocks its stop signals in every thread and ignores SIGPIPE).
void startWithCleanSignals(posix_spawnattr_t& attributes, short extraFlags) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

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
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (options.outputFd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, options.outputFd, fd);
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

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments) {
    PipeEnds request, reply;
    makePipe(request, "Cannot make the request pipe");
    makePipe(reply, "Cannot make the reply pipe");

    SpawnSetup setup;
    // dup2 clears close-on-exec on the child's copies; every other descriptor of ours stays behind.
    posix_spawn_file_actions_adddup2(&setup.actions, request.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, reply.write.get(), STDOUT_FILENO);
    startWithCleanSignals(setup.attributes, 0);

    std::vector<std::string> argv0{executable};
    argv0.insert(argv0.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(argv0);

    pid_t pid = -1;
    const int error = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0) fail("Cannot start " + executable, error);
    pid_ = pid;

    request.read.reset();
    reply.write.reset();
    requestFd_ = std::move(request.write);
    replyFd_ = std::move(reply.read);
    for (int fd : {replyFd_.get(), requestFd_.get()}) {
        if (::fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
            const int e = errno;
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

void ChildProcess::closeRequest() { requestFd_.reset(); }
void ChildProcess::closeReply() { replyFd_.reset(); }

std::string checkTrustedExecutable(const std::string& path) {
    char resolved[PATH_MAX];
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
        const bool stickyRootFolder = !isFile && st.st_uid == 0 && (st.st_mode & S_ISVTX);
        if (othersMayWrite && !stickyRootFolder)
            throw PlatformError(entry + " is writable by group or others", EACCES);
    };

    check(full, true);
    for (size_t slash = full.rfind('/'); slash != std::string::npos && slash > 0; slash = full.rfind('/', slash - 1))
        check(full.substr(0, slash), false);
    check("/", false);
    return full;
}

}  // namespace pinloom::platform
