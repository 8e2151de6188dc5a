#include "platform/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

namespace pinloom::platform {

std::string systemDescription() {
    struct utsname name {};
    if (::uname(&name) != 0) return "unknown";
    return std::string(name.sysname) + " " + name.release + " (" + name.version + ")";
}

int64_t currentProcessID() noexcept { return static_cast<int64_t>(::getpid()); }

}  // namespace pinloom::platform
