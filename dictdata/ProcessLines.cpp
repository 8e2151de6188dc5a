/*
 * Feeds text to a callback one line at a time, either from a child program's standard output or
 * from a file. For a program, the output passes through a pipe into a buffer that holds only the
 * unfinished line between reads, and a small owner object makes sure the child is reaped on each
 * way out, exceptions from the callback included. The callback's result decides whether reading
 * goes on.
 */
#include "dictdata/ProcessLines.h"

#include "dictdata/DictDataError.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pinloom::dictdata {

namespace {

std::string commandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& a : argv) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

// Owns the read end of the pipe and the child: whatever happens, the descriptor is closed and the
// child is reaped, killed first when it is still running.
class Child {
public:
    Child(pid_t pid, platform::FileDescriptor fd) : pid_(pid), fd_(std::move(fd)) {}
    ~Child() {
        fd_.reset();
        // After finish the pid is -1, and kill with -1 would signal every process the user may
        // signal, so this test must stay.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int fd() const { return fd_.get(); }
    // Closes the pipe and waits for the exit; returns the wait status.
    int finish(bool stopEarly) {
        // The pipe is closed before the wait: a child blocked on a full pipe then fails its write
        // instead of leaving both sides waiting for each other.
        fd_.reset();
        if (stopEarly) ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
    platform::FileDescriptor fd_;
};

}  // namespace

void forEachOutputLine(const std::vector<std::string>& argv, const std::function<bool(std::string_view line)>& onLine,
                       std::chrono::milliseconds idleLimit) {
    if (argv.empty()) throw DictDataError(DictDataError::Kind::toolFailed, "no program given");
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 makes on
    // its standard output does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw DictDataError(DictDataError::Kind::toolFailed, "pipe: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's own write end had to be closed first, or read would never report the end of the
    // output.
    platform::FileDescriptor readEnd(fds[0]);
    // posix_spawnp returns the error number itself, so errno is not used here.
    if (rc != 0)
        throw DictDataError(DictDataError::Kind::toolFailed, "cannot start " + argv[0] + ": " + std::strerror(rc));
    Child child(pid, std::move(readEnd));

    std::string pending;
    std::vector<char> buffer(1 << 16);
    bool stopped = false;
    while (!stopped) {
        pollfd p{child.fd(), POLLIN, 0};
        // The limit applies to each wait, not to the whole run: a slow program may take any time
        // as long as output keeps arriving.
        int ready = ::poll(&p, 1, static_cast<int>(idleLimit.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw DictDataError(DictDataError::Kind::toolFailed, "poll: " + std::string(std::strerror(errno)));
        }
        if (ready == 0)
            throw DictDataError(DictDataError::Kind::toolFailed,
                                commandText(argv) + ": no output within the time limit");
        ssize_t n = ::read(child.fd(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw DictDataError(DictDataError::Kind::toolFailed, "read: " + std::string(std::strerror(errno)));
        }
        if (n == 0) break;
        pending.append(buffer.data(), static_cast<size_t>(n));
        size_t start = 0;
        // With "ab" and then "c\nd" read, the callback gets "abc" and "d" stays pending. The view
        // points into pending, so it is valid only during the call.
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            if (!onLine(std::string_view(pending).substr(start, nl - start))) {
                stopped = true;
                break;
            }
        }
        pending.erase(0, stopped ? pending.size() : start);
    }
    if (!stopped && !pending.empty()) onLine(pending);
    int status = child.finish(stopped);
    // After an early stop the exit status is ignored, since the child was sent SIGTERM and may
    // well report it.
    if (!stopped && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        throw DictDataError(DictDataError::Kind::toolFailed, commandText(argv) + " failed");
}

void forEachFileLine(const std::string& path, const std::function<bool(std::string_view line)>& onLine) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DictDataError(DictDataError::Kind::sourceMissing, "cannot read " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (!onLine(line)) return;
    }
}

}  // namespace pinloom::dictdata
