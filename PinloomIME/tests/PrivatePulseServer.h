// A private PulseAudio server for one test: no system instance, its runtime and state folders inside
// `folder`, a unix socket without authentication, and the test's own modules. It is ready once
// `isReady` accepts a backend on it (within the tests' patience); it goes with this object.
#pragma once

#include "PinloomIME/audio/PulseAudioBackend.h"
#include "platform/tests/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pinloom::testing {

class PrivatePulseServer {
public:
    // `modules`: the "-L" arguments after the native protocol's, each a module and its options.
    PrivatePulseServer(const std::filesystem::path& folder, const std::vector<std::string>& modules,
                       const std::function<bool(audio::PulseAudioBackend&)>& isReady)
        : socket_((folder / "native").string()) {
        for (const char* name : {"runtime", "state"}) std::filesystem::create_directories(folder / name);
        std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
        if (!std::filesystem::exists("/usr/bin/pulseaudio")) return;
        const std::string runtime = (folder / "runtime").string();
        std::vector<std::string> argv{"/usr/bin/env",
                                      "HOME=" + folder.string(),
                                      "XDG_RUNTIME_DIR=" + runtime,
                                      "PULSE_RUNTIME_PATH=" + runtime,
                                      "PULSE_STATE_PATH=" + (folder / "state").string(),
                                      "/usr/bin/pulseaudio",
                                      "--daemonize=no",
                                      "-n",
                                      "--exit-idle-time=-1",
                                      "--use-pid-file=no",
                                      "--disable-shm=yes",
                                      "--log-target=stderr",
                                      "--log-level=0",
                                      "-L",
                                      "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"};
        for (const auto& module : modules) {
            argv.push_back("-L");
            argv.push_back(module);
        }
        child_ = std::make_unique<Child>(argv);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(socket_)) {
                audio::PulseAudioBackend probe(server());
                if (isReady(probe)) {
                    ready_ = true;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    bool ready() const { return ready_; }
    std::string server() const { return "unix:" + socket_; }

private:
    std::string socket_;
    std::unique_ptr<Child> child_;
    bool ready_ = false;
};

}  // namespace pinloom::testing
