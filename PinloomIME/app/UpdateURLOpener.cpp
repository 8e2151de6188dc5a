#include "PinloomIME/app/UpdateURLOpener.h"

#include "platform/ChildProcess.h"
#include "platform/PlatformError.h"

#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "platform/Log.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace pinloom {

namespace {

const platform::Logger& log() {
    static const platform::Logger logger("updates");
    return logger;
}

// How long the opener's exit is waited for; a browser that xdg-open runs in its place may stay.
constexpr auto kReapLimit = std::chrono::seconds(120);

}  // namespace

bool isOpenableUpdateURL(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() > 4096 || url.compare(0, scheme.size(), scheme) != 0) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    const size_t hostStart = scheme.size();
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = url.size();
    const std::string_view host(url.data() + hostStart, hostEnd - hostStart);
    return host == kUpdateWebHost || host == kUpdateDownloadHost;
}

void openUpdateURL(const std::string& url) {
    if (!isOpenableUpdateURL(url)) {
        log().warning("not opening an address outside the update hosts");
        return;
    }
    // The browser must not inherit the program's blocked stop signals or its ignored SIGPIPE; its
    // own session keeps it running after this program ends.
    pid_t pid = -1;
    try {
        pid = platform::spawnProgram({"xdg-open", url}, {.ownSession = true, .searchPath = true});
    } catch (const platform::PlatformError& error) {
        log().warning(std::string("cannot start xdg-open: ") + error.what());
        return;
    }
    // Reaped off the caller's thread; after the limit it is left alone rather than killed, since
    // some desktops run the browser in its place.
    std::thread([pid] {
        const double limit = std::chrono::duration<double>(kReapLimit).count();
        if (!platform::waitForChild(pid, limit, platform::AtDeadline::leave) && platform::childRunning(pid))
            log().warning("xdg-open is still running; no longer waiting for it");
    }).detach();
}

}  // namespace pinloom
