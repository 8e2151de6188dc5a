#include "PinloomIME/settings/window/SettingsWindowProgram.h"

#include "PinloomIME/ibus/GLibLoopDriver.h"
#include "PinloomIME/settings/window/DesktopSettingsServices.h"
#include "PinloomIME/settings/window/UserDictManagerWindowController.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pinloom::settings {

namespace {

// Lets the window lay itself out and the loop answer what a tab asked for.
void settle(int milliseconds) {
    QEventLoop wait;
    QTimer::singleShot(milliseconds, &wait, &QEventLoop::quit);
    wait.exec();
}

}  // namespace

int runSettingsWindow(const SharedStorageLocations& locations, const std::optional<std::string>& screenshotFolder) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (screenshotFolder || !((display && *display) || (wayland && *wayland))) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The window must not become a client of the input method it configures.
    unsetenv("QT_IM_MODULE");
    static int argc = 1;
    static char name[] = "pinloom-settings";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    auto loop = platform::MainLoop::real();
    ibus::GLibLoopDriver driver(*loop, [] { QCoreApplication::quit(); });

    RuntimeSeams seams;
    seams.mainLoop = loop.get();
    seams.sharedLocations = locations;
    UserDictManagerWindowController controller([seams] { return makeDesktopSettingsServices(seams); },
                                               desktopSettingsHost(std::string()));
    controller.show(false);
    if (!screenshotFolder) return application.exec();

    std::error_code error;
    std::filesystem::create_directories(*screenshotFolder, error);
    int index = 1;
    for (MacSettingsTab tab : allMacSettingsTabs) {
        controller.viewModel()->selectedTab.set(tab);
        settle(300);
        const std::string path =
            (std::filesystem::path(*screenshotFolder) / ("settings-" + std::to_string(index++) + ".png")).string();
        if (!controller.window()->grab().save(QString::fromStdString(path))) {
            std::fprintf(stderr, "pinloom-sim: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("screenshot: %s\n", path.c_str());
    }
    controller.window()->close();
    return 0;
}

}  // namespace pinloom::settings
