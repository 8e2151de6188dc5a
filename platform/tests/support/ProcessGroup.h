// What the tests and benchmarks that run a private desktop (display server, session bus, IBus daemon
// and the programs on them) share: a child in a process group of its own, which goes with everything
// it started; commands run to their end within a time limit; waiting for a condition; the first line
// a child writes, and a child that reports itself ready on a pipe; and the process table's children of a
// process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace pinloom::testing {

// The program `name` in a folder of $PATH.
inline std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path && *path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// Polls `ready` every 50 ms until it holds or `seconds` pass; whether it held.
inline bool waitFor(double seconds, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// The whole file; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text, '\0');
    return text;
}

// The first line a child writes to descriptor `fd`, within `seconds`.
inline std::optional<std::string> readLine(int fd, double seconds) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (::poll(&p, 1, std::max(static_cast<int>(left), 1)) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

// A child in a process group of its own, so that everything it starts goes with it. Its input is
// /dev/null, its output and errors go to `logPath`, and `outputFd` (when not -1) becomes its
// descriptor 3. Without an environment it gets this process's.
class ProcessGroup {
public:
    ProcessGroup(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& environment,
                 int outputFd = -1, const std::string& logPath = "/dev/null") {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        if (environment) {
            for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
            env.push_back(nullptr);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environment ? env.data() : environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~ProcessGroup() { stop(); }
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the child still runs; once it has ended, the rest of its group is ended too.
    bool running() { return pid_ > 0 && !wait(0); }
    // Waits at most `seconds` for the child to end: its wait status, or nullopt while it runs. Once
    // it has ended, what is left of its group is ended.
    std::optional<int> wait(double seconds) {
        if (pid_ <= 0) return std::nullopt;
        int status = 0;
        if (!waitFor(seconds, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
        return status;
    }
    // Ends the whole group: SIGTERM, then SIGKILL after two seconds.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        int status = 0;
        const bool gone = waitFor(2, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        ::kill(-pid_, SIGKILL);
        if (!gone) ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A child that tells on its descriptor 3, in one line, that it is ready and where to reach it (a display
// server's number, a session bus's address), and that line. `line` is nullopt when the child wrote none
// within `seconds`; `process` is null, and `line` nullopt, when no pipe could be made for it.
struct ReportingChild {
    std::unique_ptr<ProcessGroup> process;
    std::optional<std::string> line;
};

inline ReportingChild startReporting(const std::vector<std::string>& argv,
                                     const std::optional<std::vector<std::string>>& environment,
                                     const std::string& logPath, double seconds) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    ReportingChild started{std::make_unique<ProcessGroup>(argv, environment, fds[1], logPath), std::nullopt};
    ::close(fds[1]);
    started.line = readLine(fds[0], seconds);
    ::close(fds[0]);
    return started;
}

// Runs a short command to its end (at most `seconds`, then it is ended) with its output and errors
// in `outputPath`: its exit status (-1 when it did not exit in time or was killed) and that output.
// Without an environment it gets this process's.
inline std::pair<int, std::string> runToEnd(const std::vector<std::string>& argv,
                                            const std::optional<std::vector<std::string>>& environment,
                                            const std::filesystem::path& outputPath, double seconds = 10) {
    std::filesystem::remove(outputPath);
    ProcessGroup process(argv, environment, -1, outputPath.string());
    const auto status = process.wait(seconds);
    process.stop();
    const std::string text = readText(outputPath);
    if (!status || !WIFEXITED(*status)) return {-1, text};
    return {WEXITSTATUS(*status), text};
}

// The processes whose parent is `parent`.
inline std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readText(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) children.push_back(std::stoi(name));
    }
    return children;
}

// The program file a process runs; empty once it is gone.
inline std::string exeOf(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

}  // namespace pinloom::testing
