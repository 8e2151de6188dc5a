// Helpers shared by tests that touch per-user folders or start other processes: a private temporary
// folder, XDG variables pointed into it (tests never touch the real home), and a child process with
// a bounded wait.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pinloom::testing {

// Held for a test's length by the tests that install and start the input method signed by the build's
// own key: each sees the others' running copies as instances of the input method (and stops them), so
// they take turns. Waits as long as the other test runs.
class InstalledCopiesTurn {
public:
    InstalledCopiesTurn() {
        const std::string path = (std::filesystem::temp_directory_path() / "pinloom-installed-copies.lock").string();
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~InstalledCopiesTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    InstalledCopiesTurn(const InstalledCopiesTurn&) = delete;
    InstalledCopiesTurn& operator=(const InstalledCopiesTurn&) = delete;

private:
    int fd_ = -1;
};

// A fresh private folder (0700) named from `pattern`, whose last six characters are XXXXXX. Throws
// std::system_error when it cannot be made (a full disk, a missing parent), so the test fails with the
// reason instead of going on with no folder.
inline std::filesystem::path makeTempFolder(const std::string& pattern) {
    std::string name = pattern;
    if (::mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a folder from " + pattern);
    return name;
}

// A fresh private folder, removed with everything in it (even after a test took its write right away).
struct TempDir {
    std::filesystem::path path;
    TempDir() : path(makeTempFolder("/tmp/pinloom-test-XXXXXX")) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string str() const { return path.string(); }
    std::string at(const std::string& name) const { return (path / name).string(); }
    // The names of the folder's entries, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR at fresh folders inside `dir`.
inline void useUserFoldersIn(const TempDir& dir) {
    for (const char* name : {"config", "data", "runtime"}) {
        std::filesystem::create_directories(dir.path / name);
        std::filesystem::permissions(dir.path / name, std::filesystem::perms::owner_all);
    }
    ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir.path / "runtime").c_str(), 1);
}

// The process-wide notification centre is fixed at first use, so every test of one process shares
// one runtime folder, made on first call and pointed at by XDG_RUNTIME_DIR.
inline const std::string& processRuntimeDirectory() {
    static TempDir dir;
    static const std::string path = [] {
        std::filesystem::create_directories(dir.path / "runtime");
        std::filesystem::permissions(dir.path / "runtime", std::filesystem::perms::owner_all);
        return (dir.path / "runtime").string();
    }();
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    return path;
}

// A started program; killed and reaped if still running when this goes away.
class Child {
public:
    // Starts `argv` with the current environment; with `captureOutput` its standard output is a pipe.
    explicit Child(const std::vector<std::string>& argv, bool captureOutput = false) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (captureOutput && ::pipe(fds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            posix_spawn_file_actions_addclose(&actions, fds[1]);
        }
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (fds[1] >= 0) ::close(fds[1]);
        output_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    // One line of standard output (without the newline); nullopt at end of output or after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string line;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            struct pollfd p = {output_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char c;
            if (::read(output_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
    }

    // The exit status, or nullopt when the program neither exited nor was killed within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::optional<int> status_;
};

// Seconds to wait for something that should happen at once; generous for loaded machines.
inline constexpr std::chrono::milliseconds kPatience{20000};

}  // namespace pinloom::testing
