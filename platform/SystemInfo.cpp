#include "platform/SystemInfo.h"

#include <filesystem>
#include <sys/utsname.h>
#include <unistd.h>

namespace pinloom::platform {

std::string systemDescription() {
    struct utsname name {};
    if (::uname(&name) != 0) return "unknown";
    return std::string(name.sysname) + " " + name.release + " (" + name.version + ")";
}

int64_t currentProcessID() noexcept { return static_cast<int64_t>(::getpid()); }

static_assert(sizeof(uid_t) == sizeof(uint32_t));
uint32_t effectiveUserID() noexcept { return static_cast<uint32_t>(::geteuid()); }

std::optional<std::string> runningProgramPath() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return program.string();
}

}  // namespace pinloom::platform
