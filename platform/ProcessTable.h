// What the kernel tells about other processes through /proc: owner, state and start time (which,
// with the process ID, names one process for good: IDs are reused, start times are not), and the
// program each one runs. The installer finds and identifies running copies of the input method with
// it. Processes that cannot be read simply give nothing. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pinloom::platform {

struct ProcessStatus {
    pid_t pid = 0;
    uid_t realUser = 0;
    uid_t effectiveUser = 0;
    char state = '?';  // 'R', 'S', 'Z' (a zombie), ...
    uint64_t startTicks = 0;  // since boot, in clock ticks
    bool operator==(const ProcessStatus&) const = default;

    bool isZombie() const { return state == 'Z' || state == 'X'; }
};

// The clock ticks per second of the start times.
uint64_t clockTicksPerSecond();

// The status of a process; nullopt when it is gone or unreadable.
std::optional<ProcessStatus> readProcessStatus(pid_t pid);
// Parses the text of /proc/PID/stat and the users of /proc/PID/status; nullopt when malformed.
std::optional<ProcessStatus> parseProcessStatus(pid_t pid, std::string_view statText, std::string_view statusText);

// The program a process runs, as an absolute path. When its file has been deleted since it started,
// the kernel marks the path with " (deleted)"; that mark is taken off, so the path is the one the
// process was started from. Nullopt when the process is gone or not ours to read.
std::optional<std::string> processExecutable(pid_t pid);

// The command line a process was started with, program name first; nullopt when the process is gone,
// not ours to read, or a zombie (whose command line the kernel no longer keeps).
std::optional<std::vector<std::string>> processArguments(pid_t pid);

// Every process ID in /proc, ascending.
std::vector<pid_t> processIDs();

// The processes of `user` that run the program at `path` (compared as files, so another spelling of
// the same path counts), ascending.
std::vector<pid_t> processesRunning(const std::string& path, uid_t user);

}  // namespace pinloom::platform
