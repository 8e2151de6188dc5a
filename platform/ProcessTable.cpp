/*
 * Reads processes from /proc as text and links, and turns whatever cannot be read or parsed into
 * an empty result. readSmallFile() fetches a file whole, number() accepts only complete numbers,
 * and parseProcessStatus() works on text alone, so it can be run without a live process.
 * processesRunning() joins the pieces: it lists the IDs, filters by owner and then compares
 * program files. Nothing is locked, so a process may end between any two steps, and each step has
 * to cope with that.
 */
#include "platform/ProcessTable.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace pinloom::platform {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";
// A file beyond this is refused whole rather than cut, since a cut text could still parse and
// mislead.
constexpr size_t kMaxProcFileBytes = 64 * 1024;

std::string procPath(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::optional<std::string> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    // Files in /proc generally report a size of 0, so the end is found by reading until read()
    // gives 0.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > kMaxProcFileBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12a" and "" both give nullopt. A signed type still
    // accepts "-5", so processIDs() tests the sign itself.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

uint64_t clockTicksPerSecond() {
    // Asked once and kept; the static's initialisation is thread-safe. 100 stands in when
    // sysconf() gives no positive answer.
    static const uint64_t ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<uint64_t>(value) : uint64_t{100};
    }();
    return ticks;
}

std::optional<ProcessStatus> parseProcessStatus(pid_t pid, std::string_view statText, std::string_view statusText) {
    // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses, so the fields
    // start after the last ")".
    const size_t close = statText.rfind(')');
    // Adding 2 steps over the parenthesis and the space after it. For "7 (a) b) S 1 ..." the last
    // parenthesis follows b, so the rest starts at "S".
    if (close == std::string_view::npos || close + 2 >= statText.size()) return std::nullopt;
    std::vector<std::string_view> fields;  // fields[0] is the state (field 3 of the line)
    std::string_view rest = statText.substr(close + 2);
    // Field n of the line lands at index n - 3, so 20 entries reach just as far as the start time,
    // and later fields are left alone.
    while (!rest.empty() && fields.size() < 20) {
        const size_t space = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest = rest.substr(space + 1);
    }
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    const auto start = number<uint64_t>(fields[19]);  // field 22: start time
    if (!start) return std::nullopt;

    std::optional<uid_t> user;
    std::optional<uid_t> effective;
    for (std::string_view text = statusText; !text.empty();) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The line lists the real user first and the effective user second. "Uid:", a tab, "1000",
        // a tab and "0" give user 1000 and effective user 0; with only one number, effective stays
        // empty and the parse fails.
        if (!line.starts_with("Uid:")) continue;
        std::string_view value = line.substr(4);
        while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) value.remove_prefix(1);
        const size_t gap = value.find_first_of("\t ");
        user = number<uid_t>(value.substr(0, gap));
        if (gap != std::string_view::npos) {
            value = value.substr(gap);
            while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) value.remove_prefix(1);
            effective = number<uid_t>(value.substr(0, value.find_first_of("\t ")));
        }
        break;
    }
    if (!user || !effective) return std::nullopt;
    return ProcessStatus{pid, *user, *effective, fields[0][0], *start};
}

std::optional<ProcessStatus> readProcessStatus(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readSmallFile(procPath(pid, "stat"));
    // The second file is not opened when the first failed. A process that ends between the two
    // reads gives nullopt, not a half-filled status.
    const auto status = stat ? readSmallFile(procPath(pid, "status")) : std::nullopt;
    if (!stat || !status) return std::nullopt;
    return parseProcessStatus(pid, *stat, *status);
}

std::optional<std::string> processExecutable(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string link = procPath(pid, "exe");
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink() neither ends the text with a NUL nor reports a cut. A result that fills the
    // buffer may therefore be incomplete and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(n));
    if (target.ends_with(kDeletedMark)) {
        // Only a file that is really gone carries the mark; a program whose name happens to end
        // that way keeps its name.
        struct stat image {};
        // stat() follows this link to the running file itself, even after its name is gone, so a
        // link count of 0 proves the deletion.
        if (::stat(link.c_str(), &image) == 0 && image.st_nlink == 0)
            target.resize(target.size() - kDeletedMark.size());
    }
    if (target.empty() || target.front() != '/') return std::nullopt;
    return target;
}

std::optional<std::vector<std::string>> processArguments(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto text = readSmallFile(procPath(pid, "cmdline"));
    if (!text || text->empty()) return std::nullopt;
    std::vector<std::string> arguments;
    // Each argument ends with a NUL; a process that rewrote its own arguments may leave the last one
    // without it.
    for (size_t start = 0; start < text->size();) {
        // With "ls", a NUL and "-l" (5 bytes), the first end is 2; the second search finds no NUL
        // and is held to 5. Two NULs in a row give an empty argument, which is kept.
        const size_t end = std::min(text->find('\0', start), text->size());
        arguments.emplace_back(*text, start, end - start);
        start = end + 1;
    }
    return arguments;
}

std::vector<pid_t> processIDs() {
    std::vector<pid_t> ids;
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr) return ids;
    while (const dirent* entry = ::readdir(folder)) {
        // /proc also holds names such as "self" and "meminfo", which do not parse as numbers and
        // drop out here.
        if (const auto pid = number<pid_t>(entry->d_name); pid && *pid > 0) ids.push_back(*pid);
    }
    ::closedir(folder);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<pid_t> processesRunning(const std::string& path, uid_t user) {
    std::vector<pid_t> found;
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0) return found;
    for (const pid_t pid : processIDs()) {
        const auto status = readProcessStatus(pid);
        // The real user counts, so a set-user-ID program belongs to whoever started it.
        if (!status || status->realUser != user) continue;
        struct stat image {};
        if (::stat(procPath(pid, "exe").c_str(), &image) != 0) continue;
        // Device and inode together name one file. A process still running a file since replaced
        // at this path has another inode and is not listed.
        if (image.st_dev == wanted.st_dev && image.st_ino == wanted.st_ino) found.push_back(pid);
    }
    return found;
}

}  // namespace pinloom::platform
