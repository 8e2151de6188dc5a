// PinloomIME: the input method program. With no argument (or `--confirm-install`, or
// `--relaunch-after-update`) it takes its connection name and runs the runtime until SIGTERM; with
// `--ibus` it is the desktop's IBus engine, its candidate panel, toasts and update alerts drawn as Qt
// windows when a display is there; with `--register-system-input-source`, run as root from the
// installed bundle, it registers that bundle as an input source and exits; with `--self-check` it loads
// the resources of its bundle and says whether each loaded.
#include "PinloomIME/app/DesktopReduceMotion.h"
#include "PinloomIME/app/ProcessEntry.h"
#include "PinloomIME/controller/PinloomInputController.h"
#include "PinloomIME/panels/model/VoicePanelDictationPanel.h"
#include "PinloomIME/panels/qt/QtOwnFieldInput.h"
#include "PinloomIME/panels/qt/QtPanels.h"
#include "PinloomIME/panels/qt/QtPasteboard.h"
#include "PinloomIME/panels/qt/QtVoiceReviewWindow.h"
#include "PinloomIME/runtime/PinloomIMKitRuntime.h"
#include "PinloomIME/settings/window/RuntimeSettingsWindow.h"
#include "PinloomIME/updates/qt/QtUpdateAlertPresenter.h"
#include "platform/SystemInfo.h"

#include <QAccessible>
#include <QApplication>
#include <QPixmapCache>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pinloom;

bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The desktop engine's windows: one Qt application for the process, whose event loop (GLib's) also
// serves the bus.
DesktopWindowingMaker qtWindowing(const std::string& programPath) {
    return [programPath](platform::MainLoop& loop) -> std::optional<DesktopWindowing> {
        if (!hasDisplay()) return std::nullopt;
        // The engine's own windows must not become input-method clients of the engine itself.
        unsetenv("QT_IM_MODULE");
        // A display that cannot be reached leaves the windows offscreen instead of ending the engine.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
        static int argc = 1;
        static char name[] = "PinloomIME";
        static char* argv[] = {name, nullptr};
        static auto* application = new QApplication(argc, argv);  // lives as long as the process
        QApplication::setQuitOnLastWindowClosed(false);
        // The style keeps a drawing of each control per state and size it meets; over a long session
        // of panels of changing size Qt's default 10 MB of them is most of what the process gains.
        QPixmapCache::setCacheLimit(2048);
        if (const auto bundle = bundleOfProgram(programPath))
            panels::qt::QtPanels::loadResources(*bundle + "/Contents/Resources");

        DesktopWindowing windowing;
        windowing.makeCandidatePanel = [&loop] { return panels::qt::QtPanels::makeCandidatePanel(loop); };
        windowing.makeToastHUD = [&loop](CandidatePanel& panel) {
            return panels::qt::QtPanels::makeToastHUD(loop, panel);
        };
        windowing.makeSettingsWindow = [] { return settings::makeRuntimeSettingsWindow(); };
        windowing.eventLoop = {[] { QApplication::exec(); }, [] { QCoreApplication::quit(); }};
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            const QRect frame = primary->geometry();
            windowing.screenHeight = frame.y() + frame.height();
        }
        windowing.screenFrame = [](double x, double y) {
            const auto frame = panels::qt::QtPanels::screenFrame(x, y);
            return imk::Rect{frame.x, frame.y, frame.width, frame.height};
        };
        windowing.makeUpdateAlerts = [] { return std::make_shared<QtUpdateAlertPresenter>(); };
        windowing.pasteboard = std::make_shared<panels::qt::QtPasteboard>();
        windowing.typeIntoOwnFields = [](imk::Server& server, platform::MainLoop& loop, double screenHeight) {
            return std::shared_ptr<void>(std::make_shared<panels::qt::QtOwnFieldInput>(server, loop, screenHeight));
        };
        windowing.addVoicePanel = [&loop](DesktopServices& desktop, MacVoiceDictationCoordinator::Services& dictation) {
            // Cues are announced while a screen reader listens on the accessibility bus; the
            // paragraph star holds still when the desktop turns animations off.
            panels::AccessibilitySettings accessibility{[] { return QAccessible::isActive(); }, desktopReducesMotion};
            std::shared_ptr<panels::qt::QtVoicePanel> windows =
                panels::qt::QtPanels::makeVoicePanel(loop, std::move(accessibility));
            std::shared_ptr<panels::PinloomVoicePanel> panel(windows, &windows->model());
            auto near = [](const imk::Rect& rect) { return panels::Rect{rect.x, rect.y, rect.width, rect.height}; };
            dictation.panel = std::make_shared<VoicePanelDictationPanel>(panel);
            desktop.showParagraphProgress = [panel, near](const std::string& title, const imk::Rect& caret) {
                panel->showParagraphProgress(title, near(caret));
            };
            desktop.hideParagraphProgress = [panel] { panel->hide(); };
        };
        PinloomInputController::setDefaultVoiceReviewHost({panels::qt::QtVoiceReviewWindow::maker(),
                                                           std::make_shared<panels::qt::QtPasteboard>(),
                                                           [] { return PinloomIMKitRuntime::shared().bundle(); }});
        (void)application;
        return windowing;
    };
}

}  // namespace

int main(int argc, char** argv) {
    const std::string programPath = platform::runningProgramPath().value_or(std::string());
    const int status =
        runInputMethod(std::vector<std::string>(argv + 1, argv + argc), programPath, qtWindowing(programPath));
    // The runtime's worker threads (sync cycles, hotword refreshes, engine checks) may still be busy:
    // ending without running the destructors of statics keeps them from touching torn-down state.
    // Everything the program keeps is already on disk; only the standard streams need flushing.
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
