#include "PinloomIME/app/ProcessEntry.h"

#include "PinloomIME/app/DictionaryPushDelegate.h"
#include "PinloomIME/app/RuntimeInputController.h"

#include "PinloomCore/wire/WireCoding.h"
#include "PinloomCore/wire/WirePlist.h"
#include "PinloomIME/imk/InputSourceRegistry.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeControllerServices.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/MappedFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace pinloom {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxInfoFileBytes = size_t{1} << 20;

std::string settingOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

LaunchMode launchModeFor(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return LaunchMode::normal;
    if (arguments[0] == "--register-system-input-source") return LaunchMode::registerSystemInputSource;
    if (arguments[0] == "--confirm-install") return LaunchMode::confirmInstall;
    if (arguments[0] == "--relaunch-after-update") return LaunchMode::relaunchAfterUpdate;
    return LaunchMode::normal;
}

InputMethodBundleInfo readInputMethodBundleInfo(const std::string& bundlePath) {
    InputMethodBundleInfo info;
    WireValue plist;
    try {
        plist = decodePlist(platform::readFileText(bundlePath + "/Contents/Info.plist", kMaxInfoFileBytes));
    } catch (const std::exception&) {
        return info;
    }
    const auto* object = plist.object();
    if (!object) return info;
    auto text = [&](std::string_view key) -> const std::string* {
        const auto* value = object->find(key);
        return value ? value->string() : nullptr;
    };
    if (const auto* name = text("InputMethodConnectionName")) info.connectionName = *name;
    if (const auto* identifier = text("CFBundleIdentifier")) info.bundleIdentifier = *identifier;
    if (const auto* version = text("CFBundleShortVersionString")) info.release.version = *version;
    if (const auto* build = text("CFBundleVersion"))
        if (const auto number = parseDecimalKey(*build)) info.release.build = *number;
    return info;
}

std::optional<std::string> bundleOfProgram(const std::string& programPath) {
    const fs::path program(programPath);
    const fs::path macOS = program.parent_path();
    const fs::path contents = macOS.parent_path();
    if (!program.is_absolute() || macOS.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    return contents.parent_path().string();
}

bool discardUntilEndOfInput(int fd, double timeoutSeconds) {
    const double deadline = platform::Clock::shared()->monotonicSeconds() + timeoutSeconds;
    char buffer[4096];
    for (;;) {
        const double remaining = deadline - platform::Clock::shared()->monotonicSeconds();
        if (remaining <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(std::min(remaining * 1000 + 1, 2147483647.0)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
}

void reportReadyAndSilenceOutput() {
    // Linux has no per-descriptor switch for the broken-pipe signal; the program ignores it as a whole.
    const unsigned char ready = 0x01;
    while (::write(1, &ready, 1) < 0 && errno == EINTR) {
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && null != 1) {
        ::dup2(null, 1);
        ::close(null);
    }
}

namespace {

// The services every controller of the process shares, made with the runtime.
std::shared_ptr<RuntimeControllerServices>& controllerServices() {
    static std::shared_ptr<RuntimeControllerServices> services;
    return services;
}

// The controller of a field connected through the server. Fields connect only once the main loop
// runs, after the runtime and its services are made. The desktop hosts bring their clipboard,
// workspace, secure input and key posting later; until then the controllers run without them.
std::unique_ptr<imk::InputController> makeController(imk::Server& server, const std::shared_ptr<imk::TextClient>& client) {
    return std::make_unique<RuntimeInputController>(server, client, controllerServices());
}

int registerSystemInputSource(const std::optional<std::string>& ownBundle) {
    imk::InputSourceRegistry registry(settingOr("PINLOOM_INPUT_SOURCE_ROOT", imk::InputSourceRegistry::defaultRoot));
    return imk::registerSystemInputSource(ownBundle.value_or(""),
                                          settingOr("PINLOOM_INSTALL_ROOT", imk::InputSourceRegistry::defaultInstallRoot),
                                          ::geteuid(), registry, std::cerr);
}

}  // namespace

int runInputMethod(const std::vector<std::string>& arguments, const std::string& programPath) {
    const LaunchMode mode = launchModeFor(arguments);
    const auto ownBundle = bundleOfProgram(programPath);
    if (mode == LaunchMode::registerSystemInputSource) return registerSystemInputSource(ownBundle);

    // A reader of our output or a writer of our input that goes away must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (mode == LaunchMode::relaunchAfterUpdate && !discardUntilEndOfInput(0, relaunchInputTimeout))
        platform::Logger("input-service").warning("the updater did not close the input in time; starting anyway");

    // SIGTERM and SIGINT end the main loop; they are taken by one thread, so every thread made from
    // here on has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const InputMethodBundleInfo info = ownBundle ? readInputMethodBundleInfo(*ownBundle) : InputMethodBundleInfo{};
    auto server = imk::Server::acquire(info.connectionName, info.bundleIdentifier, makeController);
    if (!server) return 1;

    // Outlives the runtime, which is kept until the process ends and may still post work while it goes.
    static const auto loop = platform::MainLoop::real();
    std::atomic<bool> stopping{false};
    std::jthread signalWaiter([&](std::stop_token stop) {
        const timespec pause{0, 200'000'000};
        while (!stop.stop_requested()) {
            if (::sigtimedwait(&stopSignals, nullptr, &pause) > 0) {
                stopping = true;
                loop->quit();
                return;
            }
        }
    });

    RuntimeEnvironment environment;
    try {
        environment = RuntimeEnvironment::standard(*loop, ownBundle.value_or(fs::current_path().string()));
    } catch (const std::exception& error) {
        // The private folder for the shared files belongs to someone else: nothing here may be used.
        platform::Logger("input-service").error(std::string("No shared storage folder: ") + error.what());
        return 1;
    }
    if (!ownBundle) environment.installation.reset();
    environment.hostRelease = info.release;
    auto& runtime = PinloomIMKitRuntime::makeShared(std::move(environment));
    controllerServices() = std::make_shared<RuntimeControllerServices>(runtime.shared_from_this(), DesktopServices{});
    // Kept for the life of the process; the cloud database's pushes reach it once sync has a carrier.
    static DictionaryPushDelegate pushDelegate(runtime);
    runtime.start();
    if (mode == LaunchMode::confirmInstall) loop->post(reportReadyAndSilenceOutput);
    if (mode == LaunchMode::relaunchAfterUpdate) {
        loop->post([&runtime] {
            runtime.toastHUD().show("已更新到 " + runtime.updateChecker().currentVersionText(), std::nullopt, 3.0);
        });
    }
    loop->run();
    signalWaiter.request_stop();
    return 0;
}

}  // namespace pinloom
