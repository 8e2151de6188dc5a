#include "PinloomIME/settings/window/SettingsWindowProgram.h"

#include "PinloomIME/app/ProgramUpdateChecker.h"
#include "PinloomIME/ibus/GLibLoopDriver.h"
#include "PinloomIME/runtime/RuntimeSyncManager.h"
#include "PinloomIME/settings/window/DesktopSettingsServices.h"
#include "PinloomIME/settings/window/UserDictManagerWindowController.h"
#include "PinloomIME/updates/RuntimeUpdateChecker.h"
#include "PinloomIME/updates/qt/QtUpdateAlertPresenter.h"
#include "PinloomSync/cloud/ICloudWordSyncPreference.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pinloom::settings {

namespace {

#ifndef PINLOOM_PROJECT_VERSION
#define PINLOOM_PROJECT_VERSION "1.0.0"
#endif

// The file each tab's screenshot is written to.
const char* screenshotName(MacSettingsTab tab) {
    switch (tab) {
        case MacSettingsTab::general: return "general.png";
        case MacSettingsTab::dictionary: return "dictionary.png";
        case MacSettingsTab::overview: return "overview.png";
        case MacSettingsTab::voice: return "voice.png";
        case MacSettingsTab::learning: return "voice-learning.png";
    }
    return "settings.png";
}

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
    if (screenshotFolder || !((display && *display) || (wayland && *wayland)))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
    // The input method's own dictionary sync over the same shared folder, so the window lists and
    // edits the real personal dictionary; it contacts no server until a cycle asks for one.
    std::shared_ptr<RuntimeSyncManager> words;
    try {
        words = RuntimeSyncManager::standard(locations, std::make_shared<sync::NoVoiceLearning>(),
                                             std::string(PinloomSharedIdentifiers::appGroupID));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pinloom-sim: the personal dictionary is not available: %s\n", error.what());
    }
    if (words) {
        seams.words = std::shared_ptr<sync::CloudKitSyncManager>(words, &words->manager());
        seams.synchronizeImmediately = [words] {
            return words->synchronizeNow(ICloudWordSyncPreference::isEnabled(), true);
        };
    }
    // The update checker of this build, for the update box; it checks only when asked to.
    ProgramUpdateCheckerOptions updates;
    updates.loop = loop.get();
    updates.hostRelease = MacEngineVersion{PINLOOM_PROJECT_VERSION, 1};
    updates.alerts = std::make_shared<QtUpdateAlertPresenter>();
    updates.watchWake = false;
    std::unique_ptr<UpdateChecker> checker = makeProgramUpdateChecker(std::move(updates));
    if (auto* runtimeChecker = dynamic_cast<RuntimeUpdateChecker*>(checker.get()))
        seams.updateChecker = runtimeChecker->checker().shared_from_this();
    UserDictManagerWindowController controller([seams] { return makeDesktopSettingsServices(seams); },
                                               desktopSettingsHost(std::string()));
    controller.show(false);
    if (!screenshotFolder) return application.exec();

    std::error_code error;
    std::filesystem::create_directories(*screenshotFolder, error);
    for (MacSettingsTab tab : allMacSettingsTabs) {
        controller.viewModel()->selectedTab.set(tab);
        settle(300);
        const std::string path = (std::filesystem::path(*screenshotFolder) / screenshotName(tab)).string();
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
