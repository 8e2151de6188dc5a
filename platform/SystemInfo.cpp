/*
 * Asks the system afresh on each call and keeps nothing between calls, so the functions need no
 * order and no lock.
 */
#include "platform/SystemInfo.h"

#include <filesystem>
#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace pinloom::platform {

std::string systemDescription() {
    struct utsname name {};
    if (::uname(&name) != 0) return "unknown";
    return std::string(name.sysname) + " " + name.release + " (" + name.version + ")";
}

std::string systemVersion() {
    // "2.36", or a distribution's "2.36.9000": at most three leading dot-separated numbers.
    const std::string text = ::gnu_get_libc_version();
    // Parts that are never reached stay "0". For "2.36-x" the loop stores 2 and 36, stops at the
    // hyphen and gives "2.36.0".
    std::string parts[3] = {"0", "0", "0"};
    size_t at = 0;
    for (int i = 0; i < 3 && at < text.size(); ++i) {
        const size_t end = text.find_first_not_of("0123456789", at);
        const std::string digits = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Nine digits at most keep the conversion in range, and an empty part, as after "2.", ends
        // the loop.
        if (digits.empty() || digits.size() > 9) break;
        parts[i] = std::to_string(std::stoll(digits));
        if (end == std::string::npos || text[end] != '.') break;
        at = end + 1;
    }
    return parts[0] + "." + parts[1] + "." + parts[2];
}

int64_t currentProcessID() noexcept { return static_cast<int64_t>(::getpid()); }

// Keeps the cast below from losing bits of a user id.
static_assert(sizeof(uid_t) == sizeof(uint32_t));
uint32_t effectiveUserID() noexcept { return static_cast<uint32_t>(::geteuid()); }

std::optional<std::string> runningProgramPath() {
    std::error_code error;
    // Given an error code, read_symlink() reports an unreadable link there instead of throwing.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return program.string();
}

}  // namespace pinloom::platform
