// Posts or waits for a cross-process notice, for scripts, tests and people:
//   pinloom-notify post NAME
//   pinloom-notify wait NAME [--timeout SECONDS]
// `wait` prints "waiting NAME" once it listens, then exits 0 when NAME is posted, or 1 when the time
// (default 10 s) runs out. Usage errors exit 2.
#include "platform/NotificationCenter.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

using pinloom::platform::NotificationCenter;

namespace {

int usage() {
    std::fprintf(stderr, "usage: pinloom-notify post NAME\n       pinloom-notify wait NAME [--timeout SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    const std::string name = argv[2];
    try {
        if (command == "post" && argc == 3) return NotificationCenter::shared().post(name) ? 0 : 1;
        if (command != "wait") return usage();

        double timeout = 10.0;
        for (int i = 3; i < argc; ++i) {
            if (std::string(argv[i]) == "--timeout" && i + 1 < argc) {
                char* end = nullptr;
                timeout = std::strtod(argv[++i], &end);
                if (end == argv[i] || *end != '\0' || !(timeout >= 0) || timeout > 86400.0) return usage();
            } else {
                return usage();
            }
        }

        std::mutex mutex;
        std::condition_variable posted;
        bool seen = false;
        auto observation = NotificationCenter::shared().observe(name, [&] {
            std::lock_guard lock(mutex);
            seen = true;
            posted.notify_all();
        });
        std::printf("waiting %s\n", name.c_str());
        std::fflush(stdout);

        std::unique_lock lock(mutex);
        bool ok = posted.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return seen; });
        lock.unlock();
        observation->invalidate();
        if (!ok) {
            std::fprintf(stderr, "pinloom-notify: no %s within %g s\n", name.c_str(), timeout);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pinloom-notify: %s\n", e.what());
        return 1;
    }
}
