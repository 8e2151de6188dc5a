#include "PinloomIME/app/UpdateURLOpener.h"

#include "PinloomSync/release/MacUpdateRelease.h"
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program blocks its stop signals in every thread and ignores SIGPIPE; the browser must not
    // inherit either. Its own session keeps it running after this program ends.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        log().warning("cannot start xdg-open: " + std::string(std::strerror(rc)));
        return;
    }
    // Reaped off the caller's thread; after the limit it is left alone rather than killed, since
    // some desktops run the browser in its place.
    std::thread([pid] {
        const auto deadline = std::chrono::steady_clock::now() + kReapLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        log().warning("xdg-open is still running; no longer waiting for it");
    }).detach();
}

}  // namespace pinloom
