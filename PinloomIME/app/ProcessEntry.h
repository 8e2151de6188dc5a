// The input method program from its start to its main loop: the mode from the command line, the
// registration of the installed bundle as a system input source, the server that owns the connection
// name, the runtime's start, the ready byte for the installer and the wait of a relaunch after an
// update. The program file only calls `runInputMethod`.
#pragma once

#include "PinloomIME/ibus/IBusEngineMain.h"
#include "PinloomIME/runtime/RuntimeControllerEnvironment.h"
#include "PinloomIME/runtime/RuntimeServices.h"
#include "PinloomUpdates/checker/UpdateAlerts.h"
#include "PinloomUpdates/release/MacEnginePackage.h"
#include "platform/MainLoop.h"

#include <functional>
#include <memory>

#include <optional>
#include <string>
#include <vector>

namespace pinloom {

// `ibus` runs the input method as the desktop's IBus engine (started by the IBus daemon); `selfCheck`
// (`--self-check`) loads the resources the program finds relative to itself, says on standard output
// what each is and whether it loaded, and exits 0 when all did.
enum class LaunchMode { normal, registerSystemInputSource, confirmInstall, relaunchAfterUpdate, ibus, selfCheck };

// Only a single argument after the program name picks a mode; anything else starts normally.
LaunchMode launchModeFor(const std::vector<std::string>& arguments);

// What the program reads from its bundle's information file.
struct InputMethodBundleInfo {
    static constexpr const char* defaultConnectionName = "PinloomIME_1_Connection";
    static constexpr const char* defaultBundleIdentifier = "mereloft.pinloom";

    std::string connectionName = defaultConnectionName;  // "InputMethodConnectionName"
    std::string bundleIdentifier = defaultBundleIdentifier;  // "CFBundleIdentifier"
    MacEngineVersion release;  // version and build
    bool operator==(const InputMethodBundleInfo&) const = default;
};

// The information file of the bundle at `bundlePath`; a missing file or key, or a key of another type,
// keeps the default.
InputMethodBundleInfo readInputMethodBundleInfo(const std::string& bundlePath);

// The bundle folder of a program at "<bundle>/Contents/MacOS/<name>"; nullopt for any other place.
std::optional<std::string> bundleOfProgram(const std::string& programPath);

// How long a relaunch after an update waits for the updater to close its input.
inline constexpr double relaunchInputTimeout = 120;
// How long the copy an install confirmed waits for its installer to end before it hands over anyway.
inline constexpr double confirmedCopyLifetime = 60;

// What a program with windows adds to the desktop engine: its candidate panel and toast, and the
// event loop they need (the IBus bus is served inside it). Made once the main loop exists.
struct DesktopWindowing {
    std::function<std::unique_ptr<CandidatePanel>()> makeCandidatePanel;
    std::function<std::unique_ptr<ToastHUD>(CandidatePanel&)> makeToastHUD;
    ibus::EventLoop eventLoop;
    // The bottom edge of the primary screen in the desktop's pixels: the caret rectangles IBus reports
    // from the top left are turned upward against it, as the panels expect.
    double screenHeight = 900;
    // The usable frame of the screen holding a point, for the controllers.
    std::function<imk::Rect(double x, double y)> screenFrame;
    // The update checker's alerts as windows; empty: they are logged and count as closed.
    std::function<std::shared_ptr<UpdateAlertPresenter>()> makeUpdateAlerts;
    // The settings window over the process's runtime; none leaves the runtime without one.
    std::function<std::unique_ptr<SettingsWindow>()> makeSettingsWindow;
    // Puts the voice panel's windows into the controllers' desktop (the paragraph action's progress)
    // and the dictation's services (the dictation bar and its review offer). None: dictation runs
    // without a bar.
    std::function<void(DesktopServices&, MacVoiceDictationCoordinator::Services&)> addVoicePanel;
    // The desktop's clipboard; none: no clipboard, and no quick add or auto-collect from it.
    std::shared_ptr<platform::Pasteboard> pasteboard;
    // Lets the program's own text fields be typed into with the input method of this process (they
    // are no clients of the desktop's); what it returns lives while the engine runs. None: they take
    // plain keys.
    std::function<std::shared_ptr<void>(imk::Server&, platform::MainLoop&, double screenHeight)> typeIntoOwnFields;
};
// Null, or one that makes nothing, where no windows can be shown (no display): the engine then runs
// without panels.
using DesktopWindowingMaker = std::function<std::optional<DesktopWindowing>(platform::MainLoop& loop)>;

// The whole program. `programPath` is the running program (its bundle is the main bundle);
// `windowing` supplies the desktop engine's windows. Returns the exit status.
int runInputMethod(const std::vector<std::string>& arguments, const std::string& programPath,
                   const DesktopWindowingMaker& windowing = {});

}  // namespace pinloom
