#include "PinloomIME/app/ProcessEntry.h"

#include "PinloomIME/app/DesktopPowerState.h"
#include "PinloomIME/app/LoginSleepWatcher.h"
#include "PinloomIME/app/ProgramUpdateChecker.h"
#include "PinloomIME/app/UpdateURLOpener.h"
#include "PinloomIME/runtime/RuntimeInputController.h"

#include "PinloomCore/wire/WireCoding.h"
#include "PinloomCore/wire/WirePlist.h"
#include "PinloomIME/ibus/DesktopPanels.h"
#include "PinloomIME/ibus/GLibLoopDriver.h"
#include "PinloomIME/ibus/IBusDesktopInput.h"
#include "PinloomIME/ibus/IBusEngineMain.h"
#include "PinloomIME/ibus/IBusHandOver.h"
#include "PinloomIME/imk/InputSourceRegistry.h"
#include "PinloomIME/imk/Server.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/runtime/RuntimeClipboardQuickAdd.h"
#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"
#include "PinloomIME/runtime/RuntimeSyncManager.h"
#include "PinloomUpdates/release/MacUpdateRelease.h"
#include "PinloomVoice/vad/SileroVAD.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/MappedFile.h"
#include "platform/ProcessControl.h"
#include "platform/ProcessTable.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>
#include <unistd.h>

namespace pinloom {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxInfoFileBytes = size_t{1} << 20;
// The height of the screen the controllers place panels on (the runtime's default screen frame).
constexpr double kDesktopScreenHeight = 900;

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
    if (arguments[0] == "--ibus") return LaunchMode::ibus;
    if (arguments[0] == "--self-check") return LaunchMode::selfCheck;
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
    std::string version;
    int64_t build = 0;
    if (const auto* stated = text("CFBundleShortVersionString")) version = *stated;
    if (const auto* stated = text("CFBundleVersion"))
        if (const auto number = parseDecimalKey(*stated)) build = *number;
    info.release = MacEngineVersion(std::move(version), build);
    return info;
}

std::optional<std::string> bundleOfProgram(const std::string& programPath) {
    const fs::path program(programPath);
    const fs::path macOS = program.parent_path();
    const fs::path contents = macOS.parent_path();
    if (!program.is_absolute() || macOS.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    return contents.parent_path().string();
}

namespace {

// The services every controller of the process shares, made with the runtime.
std::shared_ptr<RuntimeControllerEnvironment>& controllerServices() {
    static std::shared_ptr<RuntimeControllerEnvironment> services;
    return services;
}

// The controller of a field connected through the server. Fields connect only once the main loop
// runs, after the runtime and its services are made. The desktop hosts bring their clipboard,
// workspace, secure input and key posting later; until then the controllers run without them.
std::unique_ptr<imk::InputController> makeController(imk::Server& server,
                                                     const std::shared_ptr<imk::TextClient>& client) {
    return std::make_unique<RuntimeInputController>(server, client, controllerServices());
}

// The IBus daemon starts the desktop engine itself, while a copy of the same program started
// otherwise may already hold the connection name: the installer leaves the copy it started to confirm
// an install running, and nothing would ever end it. The engine asks that copy (the owner the lock
// names: this user's, the same program file, no IBus engine) to end, and takes the name once it is
// free; a copy still there after 3 s is killed, as the installer does with a copy that will not end.
// A name held by anything else stays with its holder, and the engine ends as before.
constexpr double kTakeOverSeconds = 10;
constexpr double kKillAfterSeconds = 3;

bool isIBusEngine(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), "--ibus") != arguments.end();
}

bool runsProgram(pid_t pid, const std::string& programPath) {
    const auto copies = platform::processesRunning(programPath, ::getuid());
    return std::find(copies.begin(), copies.end(), pid) != copies.end();
}

std::unique_ptr<imk::Server> takeOverFromAnotherCopy(const InputMethodBundleInfo& info,
                                                     const std::string& programPath) {
    const auto owner = imk::Server::ownerOf(info.connectionName);
    if (!owner || *owner == ::getpid() || programPath.empty()) return nullptr;
    const auto status = platform::readProcessStatus(*owner);
    if (!status || status->isZombie() || !runsProgram(*owner, programPath)) return nullptr;
    const auto arguments = platform::processArguments(*owner);
    if (!arguments || isIBusEngine(*arguments)) return nullptr;
    // Still that process: its ID has not gone to another one meanwhile.
    const auto again = platform::readProcessStatus(*owner);
    if (!again || again->startTicks != status->startTicks || ::kill(*owner, SIGTERM) != 0) return nullptr;
    platform::Logger(imk::Server::logCategory)
        .warning("asked the copy " + std::to_string(*owner) + " of the input method to end, for the desktop engine");
    const auto asked = std::chrono::steady_clock::now();
    const auto deadline = asked + std::chrono::duration<double>(kTakeOverSeconds);
    bool killed = false;
    for (;;) {
        auto server = std::make_unique<imk::Server>(info.connectionName, info.bundleIdentifier, makeController);
        if (server->ownsConnection()) return server;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return nullptr;
        if (!killed && now - asked >= std::chrono::duration<double>(kKillAfterSeconds)) {
            killed = true;
            const auto still = platform::readProcessStatus(*owner);
            if (still && !still->isZombie() && still->startTicks == status->startTicks) ::kill(*owner, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::unique_ptr<imk::Server> acquireConnection(LaunchMode mode, const InputMethodBundleInfo& info,
                                               const std::string& programPath) {
    if (mode != LaunchMode::ibus)
        return imk::Server::acquire(info.connectionName, info.bundleIdentifier, makeController);
    auto server = std::make_unique<imk::Server>(info.connectionName, info.bundleIdentifier, makeController);
    if (server->ownsConnection()) return server;
    if (auto taken = takeOverFromAnotherCopy(info, programPath)) return taken;
    // The same refusal as any other copy's.
    return imk::Server::acquire(info.connectionName, info.bundleIdentifier, makeController);
}

// The desktop as the clipboard quick add and the menu see it through IBus: no frontmost application
// is known, only the maker's pages are opened (through xdg-open), and sleep and wake come from the
// login manager on the system bus (none without one), handed to the observers on the main loop.
class DesktopWorkspace final : public platform::Workspace {
public:
    explicit DesktopWorkspace(platform::MainLoop& loop)
        : loop_(loop),
          watcher_([this] { announce(PowerEvent::didWake); }, [this] { announce(PowerEvent::willSleep); }) {}
    std::optional<std::string> frontmostBundleIdentifier() const override { return std::nullopt; }
    bool openURL(const std::string& url) override {
        if (!isOpenableUpdateURL(url)) return false;
        openUpdateURL(url);
        return true;
    }
    ObserverID observePower(std::function<void(PowerEvent)> handler) override {
        observers_[++lastID_] = std::move(handler);
        return lastID_;
    }
    void removeObserver(ObserverID id) override { observers_.erase(id); }

private:
    // On the watcher's thread; the observers hear it on the main loop, while this exists. The
    // workspace lives as long as the process's desktop services.
    void announce(PowerEvent event) {
        loop_.post([alive = std::weak_ptr<bool>(alive_), this, event] {
            if (!alive.lock()) return;
            const auto observers = observers_;
            for (const auto& [id, handler] : observers) handler(event);
        });
    }

    platform::MainLoop& loop_;
    std::map<ObserverID, std::function<void(PowerEvent)>> observers_;
    ObserverID lastID_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    LoginSleepWatcher watcher_;  // last: it stops before the rest goes
};

// The maker's web page of this build.
std::string websiteURL() {
    const std::string configured = PINLOOM_WEBSITE_URL;
    return configured.empty() ? MacUpdateRelease::canonicalProductURL() : configured;
}

// The clipboard quick add over the runtime's personal dictionary, once the runtime asks for it.
std::function<std::unique_ptr<ClipboardQuickAdd>(SyncManager&, MacWordSyncScheduler&)> clipboardQuickAddMaker(
    platform::MainLoop& loop, std::shared_ptr<platform::Pasteboard> pasteboard,
    std::shared_ptr<platform::Workspace> workspace) {
    return [&loop, pasteboard, workspace](SyncManager& manager,
                                          MacWordSyncScheduler&) -> std::unique_ptr<ClipboardQuickAdd> {
        const auto* words = dynamic_cast<RuntimeSyncManager*>(&manager);
        const std::weak_ptr<PinloomIMKitRuntime> runtime = PinloomIMKitRuntime::shared().weak_from_this();
        auto sync = std::make_shared<RuntimeClipboardWordSync>(words ? words->sharedManager() : nullptr, runtime);
        return std::make_unique<RuntimeClipboardQuickAdd>(
            std::move(sync), loop, pasteboard, workspace,
            // The controllers' toast: made with the runtime, before any field can ask for a quick add.
            [](const std::string& text, std::optional<imk::Rect> near, double seconds) {
                if (const auto& services = controllerServices()) services->toastHUD().show(text, near, seconds);
            },
            threadPerJob(loop));
    };
}

int registerSystemInputSource(const std::optional<std::string>& ownBundle) {
    imk::InputSourceRegistry registry(settingOr("PINLOOM_INPUT_SOURCE_ROOT", imk::InputSourceRegistry::defaultRoot));
    return imk::registerSystemInputSource(
        ownBundle.value_or(""), settingOr("PINLOOM_INSTALL_ROOT", imk::InputSourceRegistry::defaultInstallRoot),
        platform::effectiveUserID(), registry, std::cerr);
}

// The resources this copy runs with, loaded as a dictation would load them.
int selfCheck(std::ostream& out) {
    const std::string weights = SileroVAD::Parameters::resourcePath();
    const bool loaded = SileroVAD::Parameters::shared() != nullptr;
    out << "voice-activity network: " << (loaded ? "loaded" : "not loaded") << " (" << weights << ")\n";
    return loaded ? 0 : 1;
}

// The copy an installer starts to confirm an install: it holds the connection name, says it is
// ready, and stays while the installer runs (which checks it and sets up the input sources), unless
// the desktop engine asks it to end first. Then it gives up the name, hands the desktop to the engine
// copy, and ends: it is no IBus engine itself and serves nobody.
int confirmInstall(std::unique_ptr<imk::Server> server, const platform::StopSignalWaiter& stopSignals) {
    const pid_t installer = ::getppid();
    platform::reportReadyAndSilenceOutput();
    std::stop_source never;
    bool askedToEnd = false;
    for (const double deadline = platform::Clock::shared()->monotonicSeconds() + confirmedCopyLifetime;
         ::getppid() == installer && platform::Clock::shared()->monotonicSeconds() < deadline;) {
        if (stopSignals.wait(never.get_token(), 0.2)) {
            askedToEnd = true;
            break;
        }
    }
    server.reset();
    if (!askedToEnd) ibus::reselectDesktopEngine();
    return 0;
}

}  // namespace

int runInputMethod(const std::vector<std::string>& arguments, const std::string& programPath,
                   const DesktopWindowingMaker& windowing) {
    // `--ibus --patient`: the desktop engine with the time limits of a much slower (instrumented)
    // build of the engine program, so that a slow answer is not taken for a failed engine.
    const bool patient = arguments.size() == 2 && arguments[0] == "--ibus" && arguments[1] == "--patient";
    const LaunchMode mode = patient ? LaunchMode::ibus : launchModeFor(arguments);
    const auto ownBundle = bundleOfProgram(programPath);
    if (mode == LaunchMode::registerSystemInputSource) return registerSystemInputSource(ownBundle);
    if (mode == LaunchMode::selfCheck) return selfCheck(std::cout);

    // A reader of our output or a writer of our input that goes away must not end the process.
    platform::ignoreBrokenPipeSignal();
    if (mode == LaunchMode::relaunchAfterUpdate && !platform::discardUntilEndOfInput(0, relaunchInputTimeout))
        platform::Logger("input-service").warning("the updater did not close the input in time; starting anyway");

    // SIGTERM and SIGINT end the main loop; they are taken by one thread, so every thread made from
    // here on has them blocked.
    const platform::StopSignalWaiter stopSignals;

    const InputMethodBundleInfo info = ownBundle ? readInputMethodBundleInfo(*ownBundle) : InputMethodBundleInfo{};
    auto server = acquireConnection(mode, info, programPath);
    if (!server) return 1;
    if (mode == LaunchMode::confirmInstall) return confirmInstall(std::move(server), stopSignals);

    // Outlives the runtime, which is kept until the process ends and may still post work while it goes:
    // its worker threads can post after `exit` has begun running destructors of statics, so the loop
    // is never destroyed.
    static platform::MainLoop* const loop = platform::MainLoop::real().release();
    std::atomic<bool> stopping{false};
    std::jthread signalWaiter([&](std::stop_token stop) {
        if (stopSignals.wait(stop)) {
            stopping = true;
            loop->quit();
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
    if (patient) environment.deadlines = EngineDeadlines{5, 5, 10, 2};
    DesktopServices desktop;
    const bool desktopEngine = mode == LaunchMode::ibus;
    if (desktopEngine) environment.power = std::make_shared<DesktopPowerState>();
    std::optional<DesktopWindowing> windows;
    // A relaunch after an update shows its toast on the desktop's windows as the engine does.
    if ((desktopEngine || mode == LaunchMode::relaunchAfterUpdate) && windowing) windows = windowing(*loop);
    const double screenHeight = windows ? windows->screenHeight : kDesktopScreenHeight;
    if (windows) {
        environment.makeCandidatePanel = windows->makeCandidatePanel;
        environment.makeToastHUD = windows->makeToastHUD;
        if (desktopEngine) {
            // The engine answers a key (its preedit, whether it was taken) before it draws the
            // panel: the editor draws the key only once the answer is in.
            environment.makeCandidatePanel = [make = windows->makeCandidatePanel] {
                return std::make_unique<DeferredCandidatePanel>(make(), *loop);
            };
            environment.makeToastHUD = [make = windows->makeToastHUD](CandidatePanel& panel) {
                return make(DeferredCandidatePanel::drawnPanelOf(panel));
            };
        }
        environment.makeSettingsWindow = windows->makeSettingsWindow;
        desktop.screenFrame = windows->screenFrame;
        if (windows->addVoicePanel) windows->addVoicePanel(desktop, environment.dictation);
        if (windows->pasteboard) {
            desktop.pasteboard = windows->pasteboard;
            desktop.workspace = std::make_shared<DesktopWorkspace>(*loop);
            desktop.websiteURL = websiteURL();
            environment.makeClipboardManager = clipboardQuickAddMaker(*loop, desktop.pasteboard, desktop.workspace);
        }
    } else {
        // A host without windows (a build without Qt) shows no panels. The caret rectangles come in
        // the desktop's pixels and go back to the panels in them; the controllers' screen is the
        // runtime's default one in between.
        auto panels = std::make_shared<ibus::NullDesktopPanels>();
        environment.makeCandidatePanel = [panels] {
            return std::make_unique<ibus::DesktopCandidatePanel>(panels, kDesktopScreenHeight);
        };
        environment.makeToastHUD = [panels](CandidatePanel&) {
            return std::make_unique<ibus::DesktopToastHUD>(panels, kDesktopScreenHeight);
        };
    }
    if (desktopEngine) desktop.input = ibus::IBusDesktopInput::desktop();
    std::shared_ptr<UpdateAlertPresenter> updateAlerts;
    if (windows && windows->makeUpdateAlerts) updateAlerts = windows->makeUpdateAlerts();
    ProgramUpdateCheckerOptions updates;
    updates.loop = loop;
    updates.hostRelease = info.release;
    updates.alerts = updateAlerts;
    updates.installedBundle = ownBundle.value_or(std::string());
    environment.makeUpdateChecker = runtimeUpdateCheckerMaker(std::move(updates));
    auto& runtime = PinloomIMKitRuntime::makeShared(std::move(environment));
    controllerServices() =
        std::make_shared<RuntimeControllerEnvironment>(runtime.shared_from_this(), std::move(desktop));
    runtime.start();
    if (mode == LaunchMode::relaunchAfterUpdate) {
        loop->post([&runtime] {
            runtime.toastHUD().show("已更新到 " + runtime.updateChecker().currentVersionText(), std::nullopt, 3.0);
        });
    }
    int status = 0;
    if (desktopEngine) {
        std::shared_ptr<void> ownFields;
        if (windows && windows->typeIntoOwnFields) ownFields = windows->typeIntoOwnFields(*server, *loop, screenHeight);
        status = ibus::runEngine(*server, *loop, screenHeight, windows ? windows->eventLoop : ibus::EventLoop{});
    } else if (windows && windows->eventLoop.run && windows->eventLoop.quit) {
        // The windows' events and the main loop's work run on one thread, inside the windows' loop.
        ibus::GLibLoopDriver driver(*loop, windows->eventLoop.quit);
        windows->eventLoop.run();
    } else {
        loop->run();
    }
    signalWaiter.request_stop();
    return status;
}

}  // namespace pinloom
